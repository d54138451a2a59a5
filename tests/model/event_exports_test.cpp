/*
 * Checks how share records become the export lists of an event's projects, and how links in the
 * re-link folder are named, made and re-pointed. Most tests write share entries through the
 * fixtures, then call makeEvent() to read the library and give its projects the media identifiers
 * those entries name, then call updateExports() and look at the resulting lists. That order
 * matters, because the shares have to be in place and the identifiers set before the update. Two
 * tests skip the event and call ExportAliases directly. The derived fixture moves the shares to a
 * cache outside the library and checks when that cache counts.
 */
#include "fixtures/fake_volume.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "fixtures/notification_recorder.h"
#include "model/bundle_layout.h"
#include "model/event_exports.h"
#include "model/event_instance.h"
#include "model/event_project_list.h"
#include "model/export_aliases.h"
#include "model/library_instance.h"
#include "model/model_notifications.h"
#include "model/project_instance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

namespace qy {
namespace {

using test::CacheFixture;
using test::EventFixture;
using test::FakeVolume;
using test::FixtureFiles;
using test::LibraryFixture;
using test::NotificationRecorder;
using test::ShareEntry;

// Noon UTC on day d of March 2024. The fixed zone keeps the newest-first order the same on
// machines in different time zones. d has to lie between 1 and 31, because QDate turns invalid
// beyond that.
QDateTime day(int d)
{
    return QDateTime(QDate(2024, 3, d), QTime(12, 0), QTimeZone::utc());
}

class EventExportsTest : public testing::Test {
protected:
    // The fixtures are built here and not in the member declarations because their paths hang on
    // the temporary folder. The event fixture comes from the library fixture, so the library has
    // to be emplaced first.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_volume = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Disk"));
        // Just a path at this point: the folder is not created. Tests that plant something in it
        // first create it, and the others leave that to the code under test.
        m_aliases = m_dir.path() + QStringLiteral("/ExportAliases");
        m_library.emplace(m_dir.path() + QStringLiteral("/Edit"), QStringLiteral("Trip"));
        m_event.emplace(m_library->addEvent(QStringLiteral("Day 1")));
        m_event->addProject(QStringLiteral("Cut A"));
        m_event->addProject(QStringLiteral("Cut B"));
    }

    // Reads the library anew from what the fixtures have written so far, so call it after adding
    // shares. Gives null unless the library holds exactly one event, which is why callers assert
    // the result. Each call replaces m_item, and the new projects do not carry export lists set on
    // the earlier ones.
    std::shared_ptr<EventInstance> makeEvent()
    {
        // The volume is rooted at the temporary folder, so that prefix is cut off: with a root of
        // /tmp/x, a library under /tmp/x/Edit gives a path starting with /Edit.
        m_item = LibraryInstance::create(m_library->path().mid(m_dir.path().size()), m_volume);
        if (m_item->events().size() != 1)
            return nullptr;
        const std::shared_ptr<EventInstance> event = m_item->events().front();
        // The share entries name projects by these identifiers. Whatever is not "Cut A" gets
        // MID-B, so a third project would share the identifier of "Cut B" and make the grouping
        // ambiguous.
        for (const auto& project : event->projectList().projects())
            project->setMediaIdentifier(project->displayName() == QStringLiteral("Cut A") ? QStringLiteral("MID-A")
                                                                                          : QStringLiteral("MID-B"));
        return event;
    }

    // Null when no project has that name. The tests dereference the result without a check, so
    // pass only names that SetUp() adds.
    std::shared_ptr<ProjectInstance> project(const std::shared_ptr<EventInstance>& event, const QString& name)
    {
        for (const auto& project : event->projectList().projects()) {
            if (project->displayName() == name)
                return project;
        }
        return nullptr;
    }

    // Writes a small file so that the export exists on disk. A test that needs a moved or missing
    // export builds the path by hand and does not call this.
    QString exportedFile(const QString& name)
    {
        const QString path = m_dir.path() + QStringLiteral("/Exports/") + name;
        FixtureFiles::writeFile(path, "movie");
        return path;
    }

    // Declared first so that it is destroyed last: the members below are gone by the time the
    // folder is removed from disk.
    QTemporaryDir m_dir;
    std::shared_ptr<FakeVolume> m_volume;
    QString m_aliases;
    std::optional<LibraryFixture> m_library;
    std::optional<EventFixture> m_event;
    // The library last read by makeEvent(), kept so that tests can also ask it for its own export
    // list and file number.
    std::shared_ptr<LibraryInstance> m_item;
};

// Six entries go in and four come out. Project A gets days 3, 2 and 1 from two share folders,
// project B gets one, and the entries with an unknown or an empty identifier match no project and
// are dropped.
TEST_F(EventExportsTest, GroupsEveryShareFolderByProjectNewestFirst)
{
    const QString movieA = exportedFile(QStringLiteral("A.mov"));
    const QString movieB = exportedFile(QStringLiteral("B.mov"));
    // The first identifier, "MID-A 1 2", has further words behind the project's own identifier and
    // still has to be matched to "Cut A".
    m_event->addShare({ ShareEntry { QStringLiteral("export"), movieA, QStringLiteral("MID-A 1 2"), day(1), QStringLiteral("First") },
                        ShareEntry { QStringLiteral("YouTube"), QString(), QStringLiteral("MID-A"), day(3), QStringLiteral("Online") },
                        ShareEntry { QStringLiteral("export"), movieB, QStringLiteral("MID-B"), day(2), QStringLiteral("B cut") },
                        ShareEntry { QStringLiteral("export"), movieB, QStringLiteral("NO-SUCH"), day(2), QString() },
                        ShareEntry { QStringLiteral("export"), movieB, QString(), day(2), QString() } });
    // A second share of project A, in its own folder.
    m_event->addShare({ ShareEntry { QStringLiteral("Export"), movieA, QStringLiteral("MID-A"), day(2), QStringLiteral("Again") } });

    const auto event = makeEvent();
    ASSERT_TRUE(event);
    NotificationRecorder recorder;
    EventExports::updateExports(event, m_aliases);

    const QVariantList a = project(event, QStringLiteral("Cut A"))->exports();
    ASSERT_EQ(a.size(), 3);
    EXPECT_EQ(a[0].toMap().value(QStringLiteral("title")), QStringLiteral("Online"));
    // The type is the key in lower case: "YouTube" becomes "youtube" here, and "Export" becomes
    // "export" below.
    EXPECT_EQ(a[0].toMap().value(QStringLiteral("type")), QStringLiteral("youtube"));
    EXPECT_FALSE(a[0].toMap().contains(QStringLiteral("aliasURL")));
    EXPECT_EQ(a[1].toMap().value(QStringLiteral("title")), QStringLiteral("Again"));
    // Once lowered, this type looks the same as that of a plain "export" entry. The choice to add
    // an aliasURL therefore has to be made on the key as written, not on the type.
    EXPECT_EQ(a[1].toMap().value(QStringLiteral("type")), QStringLiteral("export"));
    EXPECT_FALSE(a[1].toMap().contains(QStringLiteral("aliasURL"))) << "only the key \"export\" as written gets one";
    EXPECT_EQ(a[2].toMap().value(QStringLiteral("title")), QStringLiteral("First"));
    for (const QVariant& record : a)
        EXPECT_EQ(record.toMap().value(QStringLiteral("projectName")), QStringLiteral("Cut A"));

    // The alias name is the whole path with each slash turned into a colon, so
    // /tmp/x/Exports/A.mov gives :tmp:x:Exports:A.mov. Equal file names in different folders thus
    // do not collide.
    const QString aliasA = ExportAliases::aliasPathFor(movieA, m_aliases);
    EXPECT_EQ(a[2].toMap().value(QStringLiteral("aliasURL")).toString(), QUrl::fromLocalFile(aliasA).toString());
    EXPECT_EQ(QFileInfo(aliasA).fileName(), QString(movieA).replace(QLatin1Char('/'), QLatin1Char(':')));
    EXPECT_EQ(QFileInfo(aliasA).symLinkTarget(), movieA);

    const QVariantList b = project(event, QStringLiteral("Cut B"))->exports();
    ASSERT_EQ(b.size(), 1);
    EXPECT_EQ(b[0].toMap().value(QStringLiteral("title")), QStringLiteral("B cut"));
    EXPECT_TRUE(event->hasExports());
    // One notification for the whole update, although two share folders were read and two projects
    // changed.
    EXPECT_EQ(recorder.count(ModelNotifications::RootItemUpdated, event.get()), 1);
    EXPECT_EQ(EventExports::exports(*event).size(), 4);
    EXPECT_EQ(m_item->exports().size(), 4);
    // The library's list is newest first across projects too. "Online" is the sole record of day
    // 3, so its place is certain. "Again" and "B cut" share day 2, so their order is left
    // unchecked.
    EXPECT_EQ(m_item->exports().front().toMap().value(QStringLiteral("title")), QStringLiteral("Online"));
}

TEST_F(EventExportsTest, WithoutSharedItemsEveryProjectIsEmptied)
{
    const auto event = makeEvent();
    ASSERT_TRUE(event);
    // An old record is planted so that emptying the list is a visible change. The recorder is
    // created afterwards and so does not count notifications from this call.
    project(event, QStringLiteral("Cut A"))->setExports({ QVariantMap { { QStringLiteral("title"), QStringLiteral("old") } } });
    NotificationRecorder recorder;
    EventExports::updateExports(event, m_aliases);
    EXPECT_FALSE(project(event, QStringLiteral("Cut A"))->hasExports());
    EXPECT_FALSE(event->hasExports());
    EXPECT_EQ(recorder.count(ModelNotifications::RootItemUpdated, event.get()), 1);
}

TEST_F(EventExportsTest, ReLinkFilesAreKeptOnlyForExportsThatExist)
{
    const QString present = exportedFile(QStringLiteral("Present.mov"));
    // This path is deliberately never written to disk, which is what makes the export a moved one.
    const QString moved = m_dir.path() + QStringLiteral("/Exports/Moved.mov");
    // A stale re-link file for the moved export, and a broken one for the present export.
    FixtureFiles::makeFolder(m_aliases);
    // Built with the same function that the first test uses to find the link, so the planted file
    // sits exactly where the re-link file of this export would go.
    const QString movedAlias = ExportAliases::aliasPathFor(moved, m_aliases);
    FixtureFiles::writeFile(movedAlias, "stale");
    const QString presentAlias = ExportAliases::aliasPathFor(present, m_aliases);
    // The link points at a path that does not exist. The update has to replace it, not take it as
    // done because something already has that name.
    FixtureFiles::makeSymlink(m_dir.path() + QStringLiteral("/nowhere"), presentAlias);
    m_event->addShare({ ShareEntry { QStringLiteral("export"), present, QStringLiteral("MID-A"), day(1), QStringLiteral("P") },
                        ShareEntry { QStringLiteral("export"), moved, QStringLiteral("MID-B"), day(1), QStringLiteral("M") } });

    const auto event = makeEvent();
    ASSERT_TRUE(event);
    EventExports::updateExports(event, m_aliases);

    EXPECT_TRUE(project(event, QStringLiteral("Cut A"))->exports()[0].toMap().contains(QStringLiteral("aliasURL")));
    EXPECT_EQ(QFileInfo(presentAlias).symLinkTarget(), present);
    EXPECT_TRUE(ExportAliases::resolves(presentAlias));
    // Something does sit at the alias path, yet the record gets no aliasURL: what decides is
    // whether the exported file exists, not whether a re-link file does.
    EXPECT_FALSE(project(event, QStringLiteral("Cut B"))->exports()[0].toMap().contains(QStringLiteral("aliasURL")));
    EXPECT_TRUE(QFileInfo(movedAlias).isFile()) << "a stale re-link file of a moved export stays";
}

// Turning slashes into colons would give 1 + 300 + 1 + 11 = 313 bytes here, as é takes two bytes
// in UTF-8. That is over the 255 bytes a file name may have on common file systems, so the name
// has to be shortened while its readable end stays whole.
TEST_F(EventExportsTest, AnAliasNameIsOneFileName)
{
    const QString deep = QStringLiteral("/") + QString(300, QLatin1Char('d')) + QStringLiteral("/Film é.mov");
    const QString alias = ExportAliases::aliasPathFor(deep, m_aliases);
    const QString name = QFileInfo(alias).fileName();
    EXPECT_LE(name.toUtf8().size(), 255);
    EXPECT_TRUE(name.endsWith(QStringLiteral(":Film é.mov")));
    // Both paths end alike and differ only at the start, the part a shortened name loses. The name
    // must still depend on it, or two exports would share one link.
    EXPECT_NE(alias, ExportAliases::aliasPathFor(QStringLiteral("/x") + deep, m_aliases));
    // The same path has to give the same name each time, otherwise a later update could not find
    // the link an earlier one made.
    EXPECT_EQ(alias, ExportAliases::aliasPathFor(deep, m_aliases));
}

// A user's file that must come through a hostile library unchanged: its
// content and its kind (a plain file, not a link).
struct UsersFile {
    QString path;
    QByteArray content = "my thesis";

    // The link check is needed beside isFile(), because isFile() follows links and would also be
    // true for a link to a plain file.
    void expectUntouched() const
    {
        const QFileInfo info(path);
        EXPECT_FALSE(info.isSymLink()) << path.toStdString();
        EXPECT_TRUE(info.isFile()) << path.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), content);
    }
};

// A library from someone else whose share records carry their own "aliasURL"
// naming a file of the user: no record keeps that path, whatever its kind
// and whether its export is there or not.
TEST_F(EventExportsTest, ALibraryNamesNoReLinkFile)
{
    const UsersFile thesis { m_dir.path() + QStringLiteral("/Documents/thesis.odt") };
    FixtureFiles::writeFile(thesis.path, thesis.content);
    const QVariantMap hostile { { QStringLiteral("aliasURL"), QUrl::fromLocalFile(thesis.path).toString() } };
    const QString present = exportedFile(QStringLiteral("Present.mov"));
    const QString moved = m_dir.path() + QStringLiteral("/Exports/Moved.mov");
    // Three cases share the planted aliasURL: an export whose file is gone, another kind of share,
    // and an export whose file is there.
    m_event->addShare({ ShareEntry { QStringLiteral("export"), moved, QStringLiteral("MID-A"), day(1), QStringLiteral("M"), hostile },
                        ShareEntry { QStringLiteral("DVD"), moved, QStringLiteral("MID-A"), day(2), QStringLiteral("D"), hostile },
                        ShareEntry { QStringLiteral("export"), present, QStringLiteral("MID-B"), day(1), QStringLiteral("P"), hostile } });

    const auto event = makeEvent();
    ASSERT_TRUE(event);
    EventExports::updateExports(event, m_aliases);

    const QVariantList records = EventExports::exports(*event);
    ASSERT_EQ(records.size(), 3);
    for (const QVariant& record : records) {
        const QVariantMap map = record.toMap();
        const QString type = map.value(QStringLiteral("type")).toString();
        // The present export does have an aliasURL, but one worked out from its own path, which
        // replaces the value in the record. The other two must lose the key altogether.
        if (map.value(QStringLiteral("title")) == QStringLiteral("P"))
            EXPECT_EQ(map.value(QStringLiteral("aliasURL")).toString(),
                      QUrl::fromLocalFile(ExportAliases::aliasPathFor(present, m_aliases)).toString());
        else
            EXPECT_FALSE(map.contains(QStringLiteral("aliasURL"))) << type.toStdString();
    }
    thesis.expectUntouched();
}

// Only a link directly in the re-link folder is ever re-pointed. Any other
// path, however it gets there (outside, "..", a link to a folder outside),
// and a file or folder in the re-link folder that is not a link, is refused
// with the reason and stays as it was.
TEST_F(EventExportsTest, OnlyLinksInTheReLinkFolderAreRepointed)
{
    const UsersFile thesis { m_dir.path() + QStringLiteral("/Documents/thesis.odt") };
    FixtureFiles::writeFile(thesis.path, thesis.content);
    const UsersFile notALink { m_aliases + QStringLiteral("/:Exports:Plain.mov"), "a file of its own" };
    FixtureFiles::writeFile(notALink.path, notALink.content);
    FixtureFiles::makeFolder(m_aliases + QStringLiteral("/:Exports:Folder.mov"));
    // A path through this link starts with the re-link folder as text but leads to Documents on
    // disk, so comparing path prefixes would not be enough to refuse it.
    FixtureFiles::makeSymlink(m_dir.path() + QStringLiteral("/Documents"), m_aliases + QStringLiteral("/escape"));
    const QString found = exportedFile(QStringLiteral("Found.mov"));

    // In order: a path outside, a way out through "..", a way out through the link, the same with
    // a detour, the folder itself, an empty path, a plain file and a folder. The last two are
    // directly in the re-link folder and are refused for their kind.
    const QString refused[] = {
        thesis.path,
        m_aliases + QStringLiteral("/../Documents/thesis.odt"),
        m_aliases + QStringLiteral("/escape/thesis.odt"),
        m_aliases + QStringLiteral("/escape/../escape/thesis.odt"),
        m_aliases + QStringLiteral("/"),
        QString(),
        notALink.path,
        m_aliases + QStringLiteral("/:Exports:Folder.mov"),
    };
    for (const QString& path : refused) {
        SCOPED_TRACE(path.toStdString());
        // The target exists, so a refusal can only come from the path to be re-pointed.
        const Status done = ExportAliases::repoint(path, found, m_aliases);
        EXPECT_FALSE(done);
        EXPECT_TRUE(done.error().contains(path)) << done.error().toStdString();
    }
    thesis.expectUntouched();
    notALink.expectUntouched();
    EXPECT_TRUE(QFileInfo(m_aliases + QStringLiteral("/:Exports:Folder.mov")).isDir());
    // The three are the plain file, the folder and the "escape" link planted above. Hidden and
    // System are included so that dot files and broken links, which Qt leaves out by default,
    // would show up as leftovers.
    EXPECT_EQ(QDir(m_aliases).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(), 3)
        << "nothing left behind";

    // A re-link file, new or old, and one whose name is as long as a name can be.
    const QString deep = QStringLiteral("/") + QString(300, QLatin1Char('d')) + QStringLiteral("/Film.mov");
    // Neither alias exists yet, so the first target has the link made and the second has the
    // existing link re-pointed. The second name is one that had to be shortened.
    for (const QString& alias : { ExportAliases::aliasPathFor(m_dir.path() + QStringLiteral("/Exports/Moved.mov"), m_aliases),
                                  ExportAliases::aliasPathFor(deep, m_aliases) }) {
        SCOPED_TRACE(alias.toStdString());
        for (const QString& target : { thesis.path, found }) {
            const Status done = ExportAliases::repoint(alias, target, m_aliases);
            ASSERT_TRUE(done) << done.error().toStdString();
            EXPECT_EQ(QFileInfo(alias).symLinkTarget(), target);
        }
    }
    // The file was the target of a link for a while. Re-pointing has to replace the link itself
    // and not write through it into this file.
    thesis.expectUntouched();
}

// Runs the same library with settings that place its cache in a folder outside it, found through a
// bookmark.
class ExternalCacheExportsTest : public EventExportsTest {
protected:
    void SetUp() override
    {
        EventExportsTest::SetUp();
        const QString cacheFolder = m_dir.path() + QStringLiteral("/Caches");
        FixtureFiles::makeFolder(cacheFolder);
        // The resolver is set on the class and not on one library, so it has to be in place before
        // makeEvent() reads the settings. It captures the folder by value because it outlives this
        // function.
        LibraryInstance::setBookmarkResolver([cacheFolder](const QByteArray& data) -> std::optional<QString> {
            if (data == "cache")
                return cacheFolder;
            return std::nullopt;
        });
        m_library->writeSettings({ { BundleLayout::SettingsLibraryID, QStringLiteral("LIB") },
                                   { BundleLayout::SettingsCacheFolderName, QStringLiteral("Trip.fcpcache") },
                                   { BundleLayout::SettingsCacheLocation, QByteArray("cache") } });
        m_cacheParent = cacheFolder;
    }
    // Without this, later tests in the same process would go on resolving bookmarks to a temporary
    // folder that no longer exists.
    void TearDown() override { LibraryInstance::setBookmarkResolver(nullptr); }

    QString m_cacheParent;
};

TEST_F(ExternalCacheExportsTest, ReadsTheSharesInTheCacheOfThisLibraryOnly)
{
    const QString movie = exportedFile(QStringLiteral("A.mov"));
    // Shares inside the event are not looked at when the cache is elsewhere.
    m_event->addShare({ ShareEntry { QStringLiteral("export"), movie, QStringLiteral("MID-B"), day(1), QStringLiteral("In event") } });

    // Missing cache: nothing changes, nothing is posted.
    {
        const auto event = makeEvent();
        ASSERT_TRUE(event);
        ASSERT_TRUE(m_item->hasExternalCache());
        // A planted record that has to survive: a cache that cannot be found, perhaps just out of
        // reach, is no proof that the exports are gone.
        project(event, QStringLiteral("Cut A"))->setExports({ QVariantMap { { QStringLiteral("title"), QStringLiteral("kept") } } });
        NotificationRecorder recorder;
        EventExports::updateExports(event, m_aliases);
        EXPECT_TRUE(project(event, QStringLiteral("Cut A"))->hasExports());
        EXPECT_EQ(recorder.count(ModelNotifications::RootItemUpdated), 0);
    }

    // A cache of another library: every list is emptied.
    {
        // Name and library ID match this library. Only the file number, 1, differs, so that alone
        // has to mark the cache as belonging to another library, such as the original of a copy.
        CacheFixture other(m_cacheParent, QStringLiteral("Trip"), QStringLiteral("LIB"), 1);
        EventFixture(other.addEvent(QStringLiteral("Day 1")))
            .addShare({ ShareEntry { QStringLiteral("export"), movie, QStringLiteral("MID-A"), day(1), QStringLiteral("Cache") } });
        const auto event = makeEvent();
        ASSERT_TRUE(event);
        // Guards the premise of this step: were the library's number really 1, the cache would
        // count as its own.
        ASSERT_NE(m_item->fileSystemFileNumber(), 1u);
        project(event, QStringLiteral("Cut A"))->setExports({ QVariantMap { { QStringLiteral("title"), QStringLiteral("old") } } });
        EventExports::updateExports(event, m_aliases);
        EXPECT_FALSE(project(event, QStringLiteral("Cut A"))->hasExports());
        EXPECT_FALSE(event->hasExports());
        // Clears the place, since the next step puts a cache with the same name in the same
        // folder.
        QDir(other.path()).removeRecursively();
    }

    // This library's cache: its shares count.
    {
        // This first reading serves to learn the library's file number, which the cache has to
        // carry. The library is then read again with the cache in place.
        const auto probe = makeEvent();
        ASSERT_TRUE(probe);
        CacheFixture own(m_cacheParent, QStringLiteral("Trip"), QStringLiteral("LIB"), m_item->fileSystemFileNumber());
        EventFixture(own.addEvent(QStringLiteral("Day 1")))
            .addShare({ ShareEntry { QStringLiteral("export"), movie, QStringLiteral("MID-A"), day(1), QStringLiteral("Cache") } });
        const auto event = makeEvent();
        ASSERT_TRUE(event);
        EventExports::updateExports(event, m_aliases);
        // Exactly one record: the share in the cache counts, and the one written inside the event
        // for MID-B does not, which leaves "Cut B" empty.
        ASSERT_EQ(project(event, QStringLiteral("Cut A"))->exports().size(), 1);
        EXPECT_EQ(project(event, QStringLiteral("Cut A"))->exports()[0].toMap().value(QStringLiteral("title")), QStringLiteral("Cache"));
        EXPECT_FALSE(project(event, QStringLiteral("Cut B"))->hasExports());
    }
}

} // namespace
} // namespace qy
