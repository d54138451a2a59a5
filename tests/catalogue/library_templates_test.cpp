/*
 * Checks how libraries are saved as templates in a models folder and how new libraries are made
 * from them, with real files in a temporary folder. A typical test builds a library, saves it as a
 * template, then creates a library from it or tries something that must be refused. Refusals are
 * expected before the call returns, whereas copies end later with a signal, so the tests wait on
 * the event loop for those. Signatures of whole trees, taken before and after, show that sources
 * and templates stay untouched.
 */
#include "catalogue/library_templates.h"

#include "catalogue/library_file_operations.h"
#include "fixtures/fake_volume.h"
#include "fixtures/library_fixture.h"
#include "model/library_instance.h"
#include "platform/path_bytes.h"
#include "platform/property_list.h"
#include "platform/tree_remover.h"
#include "platform/xattr.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qy {
namespace {

using test::LibraryFixture;

// Makes the parent folders first, so one call can build a whole bundle. The assertion leaves just
// this function: the failure is recorded, but the calling test goes on. The bytes are flushed when
// the file object closes at the end of the scope.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Every entry below the folder with its size, its modification time and a
// digest of its bytes: equal before and after means nothing was touched.
QStringList treeSignature(const QString& folder)
{
    QStringList lines;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        QByteArray digest;
        // isFile() is also true for a link to a file, so links are left out explicitly. Folders,
        // links and unreadable files keep an empty digest.
        if (info.isFile() && !info.isSymLink()) {
            QFile file(info.filePath());
            if (file.open(QIODevice::ReadOnly))
                digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
        }
        // Paths are cut to the part below the folder, so a copy elsewhere gives the same paths as
        // its source. The folder itself has no line.
        lines << QStringLiteral("%1 %2 %3 %4")
                     .arg(info.filePath().mid(folder.size()))
                     .arg(info.size())
                     .arg(info.lastModified().toMSecsSinceEpoch())
                     .arg(QString::fromLatin1(digest));
    }
    // The directory iterator promises no order, so two walks of the same tree compare equal only
    // after sorting.
    lines.sort();
    return lines;
}

// Entries of a folder, hidden ones included.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Gives each test a temporary folder that plays the disk, with the models folder inside it. Since
// both the libraries and the templates lie below that folder, one signature of it covers them all.
class LibraryTemplatesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_models = m_dir.filePath(QStringLiteral("Models"));
        m_volume = std::make_shared<test::FakeVolume>(m_dir.path(), QStringLiteral("Disk"));
        // Finder comments need extended attributes, which some file systems do not offer. A trial
        // write decides here, and the checks on comments are left out when it fails.
        m_comments = platform::setXattr(m_dir.path(), QStringLiteral("user.quillory.probe"), "1").ok();
    }

    // A library with an event, media, a comment on both and the settings of
    // a library whose cache lives elsewhere.
    std::shared_ptr<LibraryInstance> makeLibrary(const QString& name)
    {
        // The fixture object goes away at the end of this function, but the bundle it wrote stays
        // on disk for the test.
        LibraryFixture fixture(m_dir.path(), name);
        fixture.addEvent(QStringLiteral("Day 1"));
        writeFile(fixture.path() + QStringLiteral("/Day 1/Original Media/clip.mov"), QByteArray(300000, 'm'));
        writeFile(fixture.path() + QStringLiteral("/CurrentVersion.flexolibrary"), "library");
        // The two cache entries belong to this one library and must not reach a library made from
        // a template, while libraryID is expected to survive. The tests on new libraries compare
        // against exactly that.
        fixture.writeSettings({ { QStringLiteral("libraryID"), QStringLiteral("ID-1") },
                                { QStringLiteral("cacheFolderName"), QStringLiteral("Elsewhere.fcpcache") },
                                { QStringLiteral("cacheLocation"), QByteArray("bookmark") } });
        if (m_comments) {
            EXPECT_TRUE(platform::setFinderComment(fixture.path(), QStringLiteral("Wedding look")));
            EXPECT_TRUE(platform::setFinderComment(fixture.path() + QStringLiteral("/Day 1"), QStringLiteral("Church")));
        }
        // The volume is mounted at the temporary folder, so its path is cut off the front: with a
        // folder /tmp/x, /tmp/x/Wedding.fcpbundle becomes /Wedding.fcpbundle.
        return LibraryInstance::create(fixture.path().mid(m_dir.path().size()), m_volume);
    }

    // Saves the library as a template and waits for the end of the copy.
    bool saveTemplate(LibraryTemplates& templates, const std::shared_ptr<LibraryInstance>& library,
                      const QString& name)
    {
        // Both spies are attached before the save starts, so no signal can be missed. Waiting for
        // either one lets a failed copy end the wait at once instead of running into the timeout;
        // the result is true just for a save.
        QSignalSpy saved(&templates, &LibraryTemplates::templateSaved);
        QSignalSpy failed(&templates, &LibraryTemplates::copyFailed);
        if (!templates.saveAsTemplate(library, name))
            return false;
        // The library's row says what is under way.
        EXPECT_EQ(library->operationInProgress(), QStringLiteral("Duplicating as model..."));
        return test::waitUntil([&] { return saved.count() + failed.count() > 0; }) && saved.count() == 1;
    }

    // Declared first and so destroyed last, after the other members that refer to paths in it.
    QTemporaryDir m_dir;
    // Handed to the LibraryTemplates objects of the tests. As a member it outlives them, since
    // they are local to the test bodies.
    LibraryFileOperations m_operations;
    // SetUp builds the path but does not make the folder. Several tests save a template without
    // making it, and so also check that saving copes with a missing models folder.
    QString m_models;
    std::shared_ptr<test::FakeVolume> m_volume;
    bool m_comments = false;
};

// Pins down what counts as a template: a visible folder with the bundle extension. The names come
// without that extension.
TEST_F(LibraryTemplatesTest, TemplatesAreTheBundlesOfTheFolderInVersionOrder)
{
    // Plain text order would put "Show 10" before "Show 9", because "1" sorts before "9"; the
    // expected list needs the numbers compared as numbers. The last three entries are a leftover
    // temporary copy, a folder without the extension and a hidden bundle, none of which may be
    // listed.
    for (const char* name : { "Show 10.fcpbundle", "Show 9.fcpbundle", "Alpha.fcpbundle", ".quillory-1a2b.copy",
                              "Notes", ".Hidden.fcpbundle" })
        ASSERT_TRUE(QDir().mkpath(QDir(m_models).filePath(QString::fromUtf8(name))));
    // It has the right extension but is a plain file, so it must not be listed either.
    writeFile(QDir(m_models).filePath(QStringLiteral("file.fcpbundle")), "not a bundle");

    LibraryTemplates templates(m_models, m_operations);
    EXPECT_EQ(templates.names(), QStringList({ "Alpha", "Show 9", "Show 10" }));

    QSignalSpy changed(&templates, &LibraryTemplates::namesChanged);
    // Nothing changed on disk, so reloading must stay silent; listeners are told only of a
    // different list.
    templates.reload();
    EXPECT_EQ(changed.count(), 0);
    ASSERT_TRUE(QDir().mkpath(QDir(m_models).filePath(QStringLiteral("Beta.fcpbundle"))));
    templates.reload();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(templates.names(), QStringList({ "Alpha", "Beta", "Show 9", "Show 10" }));

    // No folder yet: no templates.
    LibraryTemplates none(m_dir.filePath(QStringLiteral("Missing")), m_operations);
    EXPECT_TRUE(none.names().isEmpty());
}

// Goes through names as a user might type them, checking both whether they are acceptable and what
// is said about them.
TEST_F(LibraryTemplatesTest, TemplateNamesAreCheckedAsTyped)
{
    ASSERT_TRUE(QDir().mkpath(QDir(m_models).filePath(QStringLiteral("Promo.fcpbundle"))));
    LibraryTemplates templates(m_models, m_operations);
    const QString exists = QStringLiteral("Template name already exists");
    // A template is a library: its name has a library's limit, told alike.
    const auto tooLong = [](int bytes) {
        return QStringLiteral("The name is too long. A library's name can take at most 245 bytes (a letter with an "
                              "accent takes two, some signs four); this one takes %1.")
            .arg(bytes);
    };
    // Surrounding blanks are ignored, so "  Promo " clashes with the existing Promo, while "promo"
    // does not because case counts. A blank name is not acceptable but gets no message. The limit
    // is 245 bytes because the ten of ".fcpbundle" bring it to 255, the usual limit for a file
    // name on Linux: 245 letters pass, 246 fail. The string with a null character is built with an
    // explicit length of 3, as it would otherwise end after the "a".
    const struct {
        QString typed;
        bool acceptable;
        QString error; // empty: none; "*": some message
    } cases[] = {
        { "", false, "" },
        { "   \t", false, "" },
        { "Interview", true, "" },
        { "  Interview  ", true, "" },
        { "Promo", false, exists },
        { "  Promo ", false, exists },
        { "promo", true, "" },
        { "a/b", false, "*" },
        { "/", false, "*" },
        { ".", false, "*" },
        { " .. ", false, "*" },
        { QString::fromUtf16(u"a\u0000b", 3), false, "*" },
        { QString(246, QChar('x')), false, tooLong(246) },
        { QString(300, QChar('x')), false, tooLong(300) },
        { ".hidden", false, "*" },
        { QString(245, QChar('x')), true, "" },
        { QString::fromUtf8("Été 2024"), true, "" },
    };
    for (const auto& c : cases) {
        // Names the typed text in a failure message, since the checks below share their lines
        // among all cases.
        SCOPED_TRACE(c.typed.toStdString());
        const LibraryTemplates::NameCheck check = templates.checkTemplateName(c.typed);
        EXPECT_EQ(check.acceptable, c.acceptable);
        if (c.error == QStringLiteral("*"))
            EXPECT_FALSE(check.error.isEmpty());
        else
            EXPECT_EQ(check.error, c.error);
    }
}

TEST_F(LibraryTemplatesTest, OnlyALibraryAboveFiveHundredMegabytesGetsTheSizeNote)
{
    const QString important =
        QStringLiteral("IMPORTANT: Do not modify this library in Final Cut Pro until the template has been created.");
    EXPECT_EQ(LibraryTemplates::infoText(0), important);
    // The limit is 500 times 1024 times 1024 = 524288000 bytes, and a library of exactly that size
    // still gets no note; one byte more does.
    EXPECT_EQ(LibraryTemplates::infoText(524288000), important);
    const QString large = LibraryTemplates::infoText(524288001);
    EXPECT_TRUE(large.startsWith(QStringLiteral("Note: This is a large library and will result in a template of ")));
    EXPECT_TRUE(large.endsWith(QStringLiteral("little or no media in them.\n\n") + important));
    // The size is shown in decimal megabytes: 524288001 / 1000000 is 524.288, rounded to 524.3.
    // The limit itself is counted in binary ones, so the text never shows 500.
    EXPECT_TRUE(large.contains(QStringLiteral("524.3 MB"))) << large.toStdString();
}

TEST_F(LibraryTemplatesTest, ALibrarySavedAsTemplateIsCopiedWholeAndLeftUntouched)
{
    const auto library = makeLibrary(QStringLiteral("Wedding"));
    // Taken before the save, so that any write to the source, even a changed modification time,
    // shows up in the comparison below.
    const QStringList before = treeSignature(library->fullPath());
    LibraryTemplates templates(m_models, m_operations);
    // The blanks around the typed name are trimmed, which the expected name "Wedding Look"
    // confirms.
    ASSERT_TRUE(saveTemplate(templates, library, QStringLiteral("  Wedding Look ")));
    EXPECT_EQ(templates.names(), QStringList({ "Wedding Look" }));
    EXPECT_EQ(entries(m_models), QStringList({ "Wedding Look.fcpbundle" })); // no temporary copy left
    // The copy is compared by its number of entries; the full comparison is kept for the source.
    EXPECT_EQ(treeSignature(templates.pathForName(QStringLiteral("Wedding Look"))).size(), before.size());
    EXPECT_EQ(treeSignature(library->fullPath()), before);
    EXPECT_TRUE(library->operationInProgress().isEmpty());
    if (m_comments) {
        EXPECT_EQ(*platform::finderComment(templates.pathForName(QStringLiteral("Wedding Look")) + "/Day 1"),
                  QStringLiteral("Church"));
    }

    // The name is taken now; nothing is overwritten.
    QSignalSpy refused(&templates, &LibraryTemplates::refused);
    EXPECT_FALSE(templates.saveAsTemplate(library, QStringLiteral("Wedding Look")));
    ASSERT_EQ(refused.count(), 1);
    // The signal carries a title first and the message second.
    EXPECT_EQ(refused.first().at(1).toString(), QStringLiteral("Template name already exists"));
    // Followed literally, this name would put the bundle next to the models folder, which is why
    // the search below looks in the parent.
    EXPECT_FALSE(templates.saveAsTemplate(library, QStringLiteral("../Escape")));
    EXPECT_EQ(refused.count(), 2);
    EXPECT_EQ(entries(m_dir.path()).filter(QStringLiteral("Escape")), QStringList());
}

TEST_F(LibraryTemplatesTest, ANewLibraryIsAFreshCopyOfTheTemplate)
{
    const auto library = makeLibrary(QStringLiteral("Wedding"));
    // A binary settings file stays binary.
    const QString settings = library->fullPath() + QStringLiteral("/Settings.plist");
    // The file is written back with the same content in binary form, so that the format of the
    // copy can be told from its first bytes at the end.
    ASSERT_TRUE(platform::writePropertyList(settings, *platform::readPropertyList(settings),
                                            platform::PlistFormat::Binary));
    LibraryTemplates templates(m_models, m_operations);
    ASSERT_TRUE(saveTemplate(templates, library, QStringLiteral("Look")));
    const QString templatePath = templates.pathForName(QStringLiteral("Look"));
    QFile old(templatePath + QStringLiteral("/CurrentVersion.flexolibrary"));
    ASSERT_TRUE(old.open(QIODevice::ReadWrite));
    // Ages a file of the template by 30 days, so that a time carried over by the copy can be told
    // from a fresh one.
    ASSERT_TRUE(old.setFileTime(QDateTime::currentDateTime().addDays(-30), QFileDevice::FileModificationTime));
    old.close();
    // Must come after the file time is set, as that change is part of the signature.
    const QStringList templateBefore = treeSignature(templatePath);

    const QString projects = m_dir.filePath(QStringLiteral("Projects"));
    ASSERT_TRUE(QDir().mkpath(projects));
    QSignalSpy created(&templates, &LibraryTemplates::libraryCreated);
    // The destination is given without the extension, and the library is expected to get it.
    ASSERT_TRUE(templates.createLibrary(QStringLiteral("Look"), projects + QStringLiteral("/Smith Wedding")));
    ASSERT_TRUE(test::waitUntil([&] { return created.count() == 1; }));
    const QString made = projects + QStringLiteral("/Smith Wedding.fcpbundle");
    EXPECT_EQ(created.first().at(0).toString(), made);
    // The second argument is a list that must be empty after a clean copy; its entries are printed
    // if it is not.
    EXPECT_TRUE(created.first().at(1).toStringList().isEmpty()) << created.first().at(1).toStringList().join("; ").toStdString();
    EXPECT_EQ(entries(projects), QStringList({ "Smith Wedding.fcpbundle" }));

    const QVariantMap madeSettings = platform::readPropertyList(made + QStringLiteral("/Settings.plist"))->toMap();
    // Comparing the whole map shows both that the cache entries are gone and that nothing else was
    // added.
    EXPECT_EQ(madeSettings, QVariantMap({ { QStringLiteral("libraryID"), QStringLiteral("ID-1") } }));
    QFile madeSettingsFile(made + QStringLiteral("/Settings.plist"));
    ASSERT_TRUE(madeSettingsFile.open(QIODevice::ReadOnly));
    // A binary property list begins with these six bytes, whereas an XML one begins with markup.
    EXPECT_EQ(madeSettingsFile.read(6), QByteArray("bplist"));
    // Ten minutes leave ample room for a slow run, yet are far from the 30 days of the template's
    // file.
    EXPECT_GT(QFileInfo(made + QStringLiteral("/CurrentVersion.flexolibrary")).lastModified(),
              QDateTime::currentDateTime().addSecs(-600));
    EXPECT_EQ(QFileInfo(made + QStringLiteral("/Day 1/Original Media/clip.mov")).size(), 300000);
    if (m_comments) {
        EXPECT_EQ(*platform::finderComment(made), QStringLiteral("Wedding look"));
        EXPECT_EQ(*platform::finderComment(made + QStringLiteral("/Day 1")), QStringLiteral("Church"));
    }
    EXPECT_EQ(treeSignature(templatePath), templateBefore);
}

// A template whose name is not UTF-8 (copied in from another system) is
// listed, and makes a library in a folder whose name is not UTF-8 either,
// with its settings and comments.
TEST_F(LibraryTemplatesTest, TemplatesAndFoldersWhoseNamesAreNotUtf8)
{
    const auto library = makeLibrary(QStringLiteral("Wedding"));
    LibraryTemplates templates(m_models, m_operations);
    ASSERT_TRUE(saveTemplate(templates, library, QStringLiteral("Look")));
    const QByteArray models = platform::pathBytes(m_models);
    // The single byte E9 is an accented e in Latin-1 but not valid UTF-8 at the end of a name.
    // Paths are therefore kept as raw bytes here and turned into strings only where a call needs
    // one.
    const QByteArray projects = platform::pathBytes(m_dir.path()) + "/Projets \xe9";
    // QTemporaryDir cannot remove names that are not UTF-8.
    struct RemoveTrees {
        QByteArrayList trees;
        // Runs however the test is left, also when an assertion returns early. It is set up before
        // the first such name is made, and runs before the temporary folder, a fixture member, is
        // removed.
        ~RemoveTrees()
        {
            for (const QByteArray& tree : trees)
                platform::removeTree(platform::pathString(tree));
        }
    } cleanup { { models, projects } };
    // The system calls take the bytes as they are, so no conversion of the name can interfere with
    // the setup.
    ASSERT_EQ(::rename((models + "/Look.fcpbundle").constData(), (models + "/Look \xe9.fcpbundle").constData()), 0);
    ASSERT_EQ(::mkdir(projects.constData(), 0755), 0);
    // The bundle was renamed behind the object's back, so the list has to be read again.
    templates.reload();
    const QString name = platform::pathString("Look \xe9");
    ASSERT_EQ(templates.names(), QStringList { name });

    QSignalSpy created(&templates, &LibraryTemplates::libraryCreated);
    ASSERT_TRUE(templates.createLibrary(name, platform::pathString(projects + "/Smith")));
    ASSERT_TRUE(test::waitUntil([&] { return created.count() == 1; }));
    const QByteArray made = projects + "/Smith.fcpbundle";
    // Turning the reported string back into bytes must give the exact path, which shows that the
    // odd byte survived the way through strings and the signal.
    EXPECT_EQ(platform::pathBytes(created.first().at(0).toString()), made);
    const Result<QVariant> settings = platform::readPropertyList(platform::pathString(made + "/Settings.plist"));
    ASSERT_TRUE(settings) << settings.error().toStdString();
    EXPECT_EQ(settings->toMap(), QVariantMap({ { QStringLiteral("libraryID"), QStringLiteral("ID-1") } }));
    if (m_comments) {
        EXPECT_EQ(*platform::finderComment(platform::pathString(made)), QStringLiteral("Wedding look"));
        EXPECT_EQ(*platform::finderComment(platform::pathString(made + "/Day 1")), QStringLiteral("Church"));
    }
}

TEST_F(LibraryTemplatesTest, AnExistingLibraryIsReplacedOnlyByAWholeCopy)
{
    const auto library = makeLibrary(QStringLiteral("Wedding"));
    LibraryTemplates templates(m_models, m_operations);
    ASSERT_TRUE(saveTemplate(templates, library, QStringLiteral("Look")));

    // Replaced when the copy succeeds.
    const QString projects = m_dir.filePath(QStringLiteral("Projects"));
    // Stands for a library already in place; its one file tells a replacement from a merge.
    writeFile(projects + QStringLiteral("/Old.fcpbundle/old.txt"), "old");
    QSignalSpy created(&templates, &LibraryTemplates::libraryCreated);
    // This time the extension is typed, and the folder check below shows that it is not added
    // twice.
    ASSERT_TRUE(templates.createLibrary(QStringLiteral("Look"), projects + QStringLiteral("/Old.fcpbundle")));
    ASSERT_TRUE(test::waitUntil([&] { return created.count() == 1; }));
    // The old content must be gone as a whole, not mixed with that of the template.
    EXPECT_FALSE(QFileInfo::exists(projects + QStringLiteral("/Old.fcpbundle/old.txt")));
    EXPECT_TRUE(QFileInfo::exists(projects + QStringLiteral("/Old.fcpbundle/Settings.plist")));
    EXPECT_EQ(entries(projects), QStringList({ "Old.fcpbundle" }));

    // Kept when the copy fails: a disk too small for the template.
    if (!test::ScratchMount::available())
        GTEST_SKIP() << "Mounting a small disk needs root";
    // Makes the template 6 MiB larger (6 times 1048576 bytes), more than the small disk is
    // expected to hold.
    writeFile(templates.pathForName(QStringLiteral("Look")) + QStringLiteral("/big.bin"), QByteArray(6 << 20, 'b'));
    const auto disk = test::ScratchMount::tmpfs(QStringLiteral("small"));
    ASSERT_TRUE(disk);
    writeFile(disk->filePath(QStringLiteral("Keep.fcpbundle/keep.txt")), "precious");
    QSignalSpy failed(&templates, &LibraryTemplates::copyFailed);
    ASSERT_TRUE(templates.createLibrary(QStringLiteral("Look"), disk->filePath(QStringLiteral("Keep"))));
    ASSERT_TRUE(test::waitUntil([&] { return failed.count() == 1; }));
    EXPECT_FALSE(failed.first().at(0).toString().isEmpty()); // why
    // The second argument tells whether the copy was cancelled; here it failed by itself.
    EXPECT_FALSE(failed.first().at(1).toBool());
    // A single entry means that the partial copy was cleared away, and the next check that the old
    // library kept its content.
    EXPECT_EQ(entries(disk->mountPoint()), QStringList({ "Keep.fcpbundle" }));
    EXPECT_EQ(entries(disk->filePath(QStringLiteral("Keep.fcpbundle"))), QStringList({ "keep.txt" }));
    EXPECT_EQ(templates.copiesInProgress(), 0);
}

TEST_F(LibraryTemplatesTest, RefusedDestinationsStartNoCopy)
{
    const auto library = makeLibrary(QStringLiteral("Wedding"));
    LibraryTemplates templates(m_models, m_operations);
    ASSERT_TRUE(saveTemplate(templates, library, QStringLiteral("Look")));
    const QString templatePath = templates.pathForName(QStringLiteral("Look"));
    // Covers the whole temporary folder, so a stray file next to the library or among the
    // templates would be noticed too.
    const QStringList before = treeSignature(m_dir.path());
    // The first two destinations are the template itself, since cutting the ten characters of
    // ".fcpbundle" still leads to the same bundle. The third lies inside it, where a copy would
    // copy itself. Next come the parent folder and a bundle with nothing before its extension. The
    // last two have a bad template name: one is unknown, and "../Wedding" points at a real library
    // outside the models folder, so it must be refused for its form and not for being absent.
    const struct {
        QString name;
        QString destination;
    } cases[] = {
        { "Look", templatePath },
        { "Look", templatePath.chopped(10) },
        { "Look", templatePath + QStringLiteral("/Inside") },
        { "Look", m_dir.filePath(QStringLiteral("..")) },
        { "Look", m_dir.filePath(QStringLiteral(".fcpbundle")) },
        { "Missing", m_dir.filePath(QStringLiteral("New")) },
        { "../Wedding", m_dir.filePath(QStringLiteral("New")) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.name + QStringLiteral(" -> ") + c.destination).toStdString());
        // A new spy for each case starts the count at zero, so exactly one refusal is expected per
        // call.
        QSignalSpy refused(&templates, &LibraryTemplates::refused);
        EXPECT_FALSE(templates.createLibrary(c.name, c.destination));
        ASSERT_EQ(refused.count(), 1);
        EXPECT_FALSE(refused.first().at(1).toString().isEmpty());
    }
    EXPECT_EQ(templates.copiesInProgress(), 0);
    EXPECT_EQ(treeSignature(m_dir.path()), before);
}

TEST_F(LibraryTemplatesTest, ACancelledNewLibraryLeavesNothingBehind)
{
    const auto library = makeLibrary(QStringLiteral("Wedding"));
    LibraryTemplates templates(m_models, m_operations);
    ASSERT_TRUE(saveTemplate(templates, library, QStringLiteral("Look")));
    // Adds 40 files of 1 MiB each, to give the copy enough work that a cancel can arrive while it
    // runs.
    for (int i = 0; i < 40; ++i)
        writeFile(templates.pathForName(QStringLiteral("Look")) + QStringLiteral("/media/%1.mov").arg(i),
                  QByteArray(1 << 20, 'x'));
    const QString projects = m_dir.filePath(QStringLiteral("Projects"));
    ASSERT_TRUE(QDir().mkpath(projects));

    // Cancelled at once (before or after it starts) and once it has copied something.
    for (const bool afterProgress : { false, true }) {
        SCOPED_TRACE(afterProgress ? "after progress" : "at once");
        QSignalSpy failed(&templates, &LibraryTemplates::copyFailed);
        QSignalSpy progress(&templates, &LibraryTemplates::copyProgress);
        QSignalSpy created(&templates, &LibraryTemplates::libraryCreated);
        // Each pass has its own destination, so a library finished in the first pass cannot get in
        // the way of the second.
        const QString destination = projects + (afterProgress ? QStringLiteral("/Later") : QStringLiteral("/Soon"));
        ASSERT_TRUE(templates.createLibrary(QStringLiteral("Look"), destination));
        if (afterProgress)
            test::waitUntil([&] { return progress.count() > 0 || created.count() > 0; });
        templates.cancelNewLibraries();
        // Cancelling returns before the copy has stopped, so the disk is looked at only once no
        // copy is left running.
        ASSERT_TRUE(test::waitUntil([&] { return templates.copiesInProgress() == 0; }));
        if (created.count() == 1) // finished before the cancel came
            continue;
        ASSERT_EQ(failed.count(), 1);
        EXPECT_TRUE(failed.first().at(1).toBool()); // cancelled: no alert due
        EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral(".fcpbundle")));
        // Temporary copies carry ".copy" in their names, as in the listing test, so the filter
        // finds one left behind.
        EXPECT_EQ(entries(projects).filter(QStringLiteral(".copy")), QStringList());
    }
}

TEST_F(LibraryTemplatesTest, ADeletedTemplateLeavesTheListAtOnce)
{
    for (const char* name : { "One.fcpbundle/a/b.txt", "Two.fcpbundle/c.txt" })
        writeFile(QDir(m_models).filePath(QString::fromUtf8(name)), "x");
    LibraryTemplates templates(m_models, m_operations);
    QSignalSpy changed(&templates, &LibraryTemplates::namesChanged);
    // The name leaves the list before this call returns, whereas the files may go later; that is
    // why the folder is checked with a wait and the list is not.
    templates.deleteTemplate(QStringLiteral("One"));
    EXPECT_EQ(templates.names(), QStringList({ "Two" }));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(test::waitUntil([&] { return entries(m_models) == QStringList({ "Two.fcpbundle" }); }));

    // Unknown and unsafe names remove nothing.
    templates.deleteTemplate(QStringLiteral("Missing"));
    // This path leads back to the existing template Two, so it would delete a real bundle if it
    // were joined to the folder unchecked.
    templates.deleteTemplate(QStringLiteral("../Models/Two"));
    templates.deleteTemplate(QStringLiteral(".."));
    EXPECT_EQ(entries(m_models), QStringList({ "Two.fcpbundle" }));
    EXPECT_EQ(templates.names(), QStringList({ "Two" }));
}

TEST_F(LibraryTemplatesTest, ATemplateThatCannotBeDeletedStaysAndSaysWhy)
{
    if (!test::ScratchMount::available())
        GTEST_SKIP() << "a read-only disk needs root";
    const auto disk = test::ScratchMount::tmpfs(QStringLiteral("models"));
    ASSERT_TRUE(disk);
    // The template has to be written before the disk turns read-only.
    writeFile(disk->filePath(QStringLiteral("Kept.fcpbundle/Settings.plist")), "x");
    // A read-only mount refuses root as well, while plain permission bits would not stop it.
    ASSERT_TRUE(disk->setReadOnly(true));
    LibraryTemplates templates(disk->mountPoint(), m_operations);
    QSignalSpy refused(&templates, &LibraryTemplates::refused);
    templates.deleteTemplate(QStringLiteral("Kept"));
    // The refusal is expected by the time the call returns, so no wait is needed.
    ASSERT_EQ(refused.count(), 1);
    EXPECT_EQ(refused.first().at(0).toString(), QStringLiteral("Cannot Delete Template"));
    EXPECT_TRUE(refused.first().at(1).toString().contains(QStringLiteral("Kept")));
    // After the failure the name must be in the list, in step with the bundle still on the disk.
    EXPECT_EQ(templates.names(), QStringList({ "Kept" }));
    EXPECT_EQ(entries(disk->mountPoint()), QStringList({ "Kept.fcpbundle" }));
}

} // namespace
} // namespace qy
