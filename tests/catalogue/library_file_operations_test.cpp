#include "catalogue/library_file_operations.h"

#include "catalogue/library_templates.h"
#include "fixtures/fake_volume.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "model/finder_comments.h"
#include "model/library_instance.h"
#include "support/event_loop.h"
#include "support/file_flag.h"
#include "support/folder_watch.h"
#include "support/scratch_mount.h"
#include "support/write_lease.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace qy {
namespace {

using test::FakeVolume;
using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

constexpr const char* kChildSource = "QY_FILEOPS_CHILD_SOURCE";
constexpr const char* kChildDestination = "QY_FILEOPS_CHILD_DESTINATION";
constexpr const char* kChildMove = "QY_FILEOPS_CHILD_MOVE";

// Every entry below a folder (the folder itself included) with what it holds:
// a file's size and digest, a link's target, a folder's mark; and the
// comment the file manager shows for it, one line each. Equal snapshots
// mean equal trees; a missing path gives an empty one.
std::string snapshot(const QString& root)
{
    QStringList lines;
    const auto describe = [](const QString& path) {
        const Result<QString> comment = FinderComments::commentForFile(path);
        const QString note = comment ? *comment : QString();
        const QFileInfo info(path);
        if (info.isSymLink()) {
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            return QStringLiteral("link %1").arg(QString::fromUtf8(target, std::max<ssize_t>(n, 0)));
        }
        if (info.isDir())
            return QStringLiteral("folder %1").arg(note);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("unreadable");
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(&file);
        return QStringLiteral("file %1 %2 %3").arg(info.size()).arg(QString::fromLatin1(hash.result().toHex(), 8), note);
    };
    if (!QFileInfo::exists(root))
        return {};
    lines << QStringLiteral(". ") + describe(root);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        lines << path.mid(root.size()) + QLatin1Char(' ') + describe(path);
    }
    lines.sort();
    return lines.join(QLatin1Char('\n')).toStdString();
}

QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator { quint32(size) };
    for (qint64 i = 0; i < size; i += 4) {
        const quint32 word = generator.generate();
        memcpy(bytes.data() + i, &word, std::min<qint64>(4, size - i));
    }
    return bytes;
}

// A library with two events, media of real bytes (so that a copy takes
// room) and comments on the bundle and one event.
QString writeLibrary(const QString& folder, const QString& name, qint64 mediaBytes)
{
    LibraryFixture library(folder, name);
    auto first = library.addEvent(QStringLiteral("Ceremony"));
    auto second = library.addEvent(QStringLiteral("Party"));
    test::FixtureFiles::writeFile(first.addOriginalMedia(QStringLiteral("A001.mov"), 0), randomBytes(mediaBytes / 2));
    test::FixtureFiles::writeFile(second.addOriginalMedia(QStringLiteral("B001.mov"), 0), randomBytes(mediaBytes / 2));
    // Final Cut Pro's record of the library, written long ago.
    const QString record = library.path() + QStringLiteral("/CurrentVersion.flexolibrary");
    test::FixtureFiles::writeFile(record, "record");
    QFile file(record);
    if (!file.open(QIODevice::ReadWrite)
        || !file.setFileTime(QDateTime(QDate(2020, 1, 1), QTime(12, 0)), QFileDevice::FileModificationTime))
        ADD_FAILURE() << "cannot date " << record.toStdString();
    FinderComments::setComment(QStringLiteral("Client: Lee"), library.path());
    FinderComments::setComment(QStringLiteral("Best takes"), library.path() + QStringLiteral("/Ceremony"));
    return library.path();
}

QStringList leftovers(const QString& folder)
{
    return QDir(folder).entryList({ QStringLiteral("*.copy") }, QDir::AllEntries | QDir::Hidden);
}

class LibraryFileOperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ScratchMount::available())
            GTEST_SKIP() << "file operations are tested across real mounts, which needs root";
        m_source = ScratchMount::ext4(QStringLiteral("Source"), QString(), 64);
        ASSERT_TRUE(m_source);
        m_volume = std::make_shared<FakeVolume>(m_source->mountPoint(), QStringLiteral("Source"));
    }

    std::shared_ptr<LibraryInstance> libraryAt(const QString& path)
    {
        auto library = LibraryInstance::create(path.mid(m_source->mountPoint().size()), m_volume);
        library->setupFromPath();
        return library;
    }

    // Runs until the operations end and answers the last outcome.
    std::optional<FileOperationOutcome> waitForOutcome(LibraryFileOperations& operations)
    {
        std::optional<FileOperationOutcome> outcome;
        QObject::connect(&operations, &LibraryFileOperations::operationFinished,
                         [&outcome](const FileOperationOutcome& o) { outcome = o; });
        if (!waitUntil([&] { return outcome.has_value() && operations.runningCount() == 0; }))
            return std::nullopt;
        return outcome;
    }

    std::unique_ptr<ScratchMount> m_source;
    std::shared_ptr<FakeVolume> m_volume;
};

// A duplicate and a move to another disk, and a move within the disk: the
// result holds exactly what the original held, comments included; the
// original stays for a duplicate and goes for a move; nothing temporary is
// left, and the library is free again.
TEST_F(LibraryFileOperationsTest, DuplicatesAndMovesHoldWhatTheOriginalHeld)
{
    auto target = ScratchMount::ext4(QStringLiteral("Target"), QString(), 64);
    ASSERT_TRUE(target);
    struct Case {
        const char* name;
        bool move;
        bool otherDisk;
    };
    for (const Case& c : { Case { "duplicate", false, true }, Case { "duplicate here", false, false },
                           Case { "move", true, true }, Case { "move here", true, false } }) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_'));
        const QString original = writeLibrary(m_source->filePath(QStringLiteral("Clients")), name, 600'000);
        const auto before = snapshot(original);
        const QString folder = c.otherDisk ? target->filePath(QStringLiteral("Archive")) : m_source->filePath(QStringLiteral("Moved"));
        QDir().mkpath(folder);
        const QString destination = folder + QLatin1Char('/') + name + QStringLiteral(" 2");
        const auto library = libraryAt(original);

        LibraryFileOperations operations;
        std::vector<double> progress;
        QObject::connect(&operations, &LibraryFileOperations::libraryProgress,
                         [&](const std::shared_ptr<LibraryInstance>&, double fraction, bool active) {
                             if (active)
                                 progress.push_back(fraction);
                         });
        const Status started = c.move ? operations.moveLibrary(library, destination)
                                      : operations.duplicateLibrary(library, destination);
        ASSERT_TRUE(started) << started.error().toStdString();
        EXPECT_FALSE(library->operationInProgress().isEmpty());
        const auto outcome = waitForOutcome(operations);
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->succeeded) << outcome->error.toStdString();
        EXPECT_EQ(outcome->finalPath, destination + QStringLiteral(".fcpbundle"));
        EXPECT_EQ(snapshot(outcome->finalPath), before);
        EXPECT_EQ(QFileInfo::exists(original), !c.move);
        if (!c.move) {
            EXPECT_EQ(snapshot(original), before);
        }
        EXPECT_EQ(outcome->movedInPlace, c.move && !c.otherDisk);
        // A duplicate is a new library, dated now; a moved one keeps its date.
        const QDateTime dated = QFileInfo(outcome->finalPath + QStringLiteral("/CurrentVersion.flexolibrary")).lastModified();
        EXPECT_EQ(dated.date().year() == 2020, c.move) << dated.toString().toStdString();
        // Progress shows for copies, between 0 and 1; a move within the disk
        // (a rename) shows only that it is under way.
        if (c.move && !c.otherDisk) {
            EXPECT_EQ(progress, std::vector<double> { 0.0 });
        } else {
            EXPECT_FALSE(progress.empty());
        }
        for (double fraction : progress)
            EXPECT_TRUE(fraction >= 0 && fraction <= 1) << fraction;
        EXPECT_TRUE(library->operationInProgress().isEmpty());
        EXPECT_TRUE(leftovers(folder).isEmpty()) << leftovers(folder).join(u',').toStdString();
    }
}

// A copy that cannot complete (the target disk full or read-only, the copy
// cancelled) leaves the original as it was, nothing under the final name or
// a temporary one, and a library already at the final name untouched; every
// failure but the cancel says why.
TEST_F(LibraryFileOperationsTest, AFailedCopyChangesNothing)
{
    struct Case {
        const char* name;
        bool move;
        enum { Full, ReadOnly, Cancelled } failure;
        bool existing; // a library already at the final name
    };
    for (const Case& c : { Case { "duplicate to a full disk", false, Case::Full, true },
                           Case { "move to a full disk", true, Case::Full, true },
                           Case { "move to a read-only disk", true, Case::ReadOnly, false },
                           Case { "duplicate to a read-only disk", false, Case::ReadOnly, false },
                           Case { "move cancelled", true, Case::Cancelled, true },
                           Case { "duplicate cancelled", false, Case::Cancelled, false } }) {
        SCOPED_TRACE(c.name);
        // 4 MB of room against 6 MB of media.
        auto target = ScratchMount::tmpfs(QStringLiteral("Small"));
        ASSERT_TRUE(target);
        const QString original = writeLibrary(m_source->filePath(QString::fromLatin1(c.name)), QStringLiteral("Wedding"),
                                              c.failure == Case::Full ? 6'000'000 : 2'000'000);
        const auto before = snapshot(original);
        const QString destination = target->filePath(QStringLiteral("Wedding"));
        std::string existingBefore;
        if (c.existing) {
            writeLibrary(target->mountPoint(), QStringLiteral("Wedding"), 1000);
            existingBefore = snapshot(destination + QStringLiteral(".fcpbundle"));
        }
        if (c.failure == Case::ReadOnly) {
            ASSERT_TRUE(target->setReadOnly(true));
        }
        const auto library = libraryAt(original);

        LibraryFileOperations operations;
        // A cancel reaches the copy before it can end.
        operations.setSuspended(c.failure == Case::Cancelled);
        bool allDone = false;
        QObject::connect(&operations, &LibraryFileOperations::allDone, [&allDone] { allDone = true; });
        const Status started = c.move ? operations.moveLibrary(library, destination)
                                      : operations.duplicateLibrary(library, destination);
        ASSERT_TRUE(started) << started.error().toStdString();
        EXPECT_EQ(operations.runningCount(), 1);
        if (c.failure == Case::Cancelled) {
            operations.cancelAll();
            operations.setSuspended(false);
        }
        const auto outcome = waitForOutcome(operations);
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(allDone);
        EXPECT_FALSE(outcome->succeeded);
        EXPECT_EQ(outcome->cancelled, c.failure == Case::Cancelled);
        EXPECT_EQ(outcome->error.isEmpty(), c.failure == Case::Cancelled) << outcome->error.toStdString();
        // A full disk is named, with what did not fit: not a file of the original.
        if (c.failure == Case::Full) {
            EXPECT_EQ(outcome->error.toStdString(),
                      "\"Wedding.fcpbundle\" (6 MB) could not be copied: the disk \"Small\" has not enough free space "
                      "for it.");
            EXPECT_TRUE(outcome->noRoom);
        }
        EXPECT_EQ(snapshot(original), before);
        EXPECT_EQ(snapshot(destination + QStringLiteral(".fcpbundle")), existingBefore);
        EXPECT_TRUE(leftovers(target->mountPoint()).isEmpty());
        EXPECT_TRUE(library->operationInProgress().isEmpty());
    }
}

// A move to another disk whose original could not be removed once copied
// (its folder made immutable) does not begin: nothing is copied, the
// library stays whole where it is and is free again, and the reason says
// what keeps it.
TEST_F(LibraryFileOperationsTest, AMoveThatCouldNotRemoveItsOriginalDoesNotBegin)
{
    auto target = ScratchMount::tmpfs(QStringLiteral("Target"));
    ASSERT_TRUE(target);
    const QString folder = m_source->filePath(QStringLiteral("Clients"));
    const QString original = writeLibrary(folder, QStringLiteral("Wedding"), 100'000);
    const auto before = snapshot(original);
    const auto library = libraryAt(original);
    test::FileFlag immutable(folder, test::FileFlag::Immutable);
    ASSERT_TRUE(immutable.set());
    LibraryFileOperations operations;
    ASSERT_TRUE(operations.moveLibrary(library, target->filePath(QStringLiteral("Wedding"))));
    const auto outcome = waitForOutcome(operations);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->succeeded);
    EXPECT_FALSE(outcome->cancelled);
    EXPECT_TRUE(outcome->refused);
    EXPECT_EQ(outcome->error.toStdString(),
              QStringLiteral("\"Wedding\" cannot be moved: once copied, its original could not be removed (%1: %2). "
                             "Nothing was copied.")
                  .arg(folder, QString::fromLocal8Bit(std::strerror(EPERM)))
                  .toStdString());
    EXPECT_TRUE(QDir(target->mountPoint()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_EQ(snapshot(original), before);
    EXPECT_TRUE(library->operationInProgress().isEmpty());
}

// A library at the final name is replaced only once the copy is complete,
// and goes to the Trash of its disk, not away.
TEST_F(LibraryFileOperationsTest, AReplacedLibraryGoesToTheTrash)
{
    auto target = ScratchMount::tmpfs(QStringLiteral("Target"));
    ASSERT_TRUE(target);
    const QString original = writeLibrary(m_source->filePath(QStringLiteral("Clients")), QStringLiteral("Wedding"), 100'000);
    const QString old = writeLibrary(target->mountPoint(), QStringLiteral("Wedding"), 5000);
    const auto oldBefore = snapshot(old);
    LibraryFileOperations operations;
    ASSERT_TRUE(operations.duplicateLibrary(libraryAt(original), target->filePath(QStringLiteral("Wedding.fcpbundle"))));
    const auto outcome = waitForOutcome(operations);
    ASSERT_TRUE(outcome && outcome->succeeded);
    EXPECT_EQ(snapshot(old), snapshot(original));
    const QString trashed = target->filePath(QStringLiteral(".Trash-0/files/Wedding.fcpbundle"));
    EXPECT_EQ(snapshot(trashed), oldBefore);
    EXPECT_TRUE(QFileInfo::exists(target->filePath(QStringLiteral(".Trash-0/info/Wedding.fcpbundle.trashinfo"))));
}

// Destinations and names that would harm the library or escape the chosen
// folder are refused before anything starts.
TEST_F(LibraryFileOperationsTest, UnsafeDestinationsAreRefused)
{
    const QString original = writeLibrary(m_source->filePath(QStringLiteral("Clients")), QStringLiteral("Wedding"), 1000);
    const auto before = snapshot(original);
    const auto library = libraryAt(original);
    LibraryFileOperations operations;
    for (const QString& destination : { original, original + QStringLiteral("/Inside"),
                                        m_source->filePath(QStringLiteral("Clients/..")),
                                        m_source->filePath(QStringLiteral("Clients/.")) }) {
        SCOPED_TRACE(destination.toStdString());
        EXPECT_FALSE(operations.duplicateLibrary(library, destination));
        EXPECT_FALSE(operations.moveLibrary(library, destination));
    }
    // Nor another name of the library itself (here a link to it; on a disk
    // that ignores case, the name in other letters).
    ASSERT_TRUE(QFile::link(original, m_source->filePath(QStringLiteral("Clients/Alias.fcpbundle"))));
    EXPECT_FALSE(operations.duplicateLibrary(library, m_source->filePath(QStringLiteral("Clients/Alias"))));
    // A library kept inside a folder named like a bundle never replaces that folder.
    const QString inner = writeLibrary(m_source->filePath(QStringLiteral("Outer.fcpbundle")), QStringLiteral("Inner"), 1000);
    EXPECT_FALSE(operations.duplicateLibrary(libraryAt(inner), m_source->filePath(QStringLiteral("Outer.fcpbundle"))));
    // Nor into another library or cache, where its editor would never find it.
    const QString other = writeLibrary(m_source->filePath(QStringLiteral("Clients")), QStringLiteral("Promo"), 1000);
    QDir().mkpath(m_source->filePath(QStringLiteral("Caches/Promo.fcpcache/Render")));
    for (const QString& destination : { other + QStringLiteral("/Ceremony/Wedding"),
                                        m_source->filePath(QStringLiteral("Caches/PROMO.FCPCACHE/Render/Wedding")) }) {
        SCOPED_TRACE(destination.toStdString());
        const Status duplicated = operations.duplicateLibrary(library, destination);
        EXPECT_TRUE(duplicated.error().contains(QStringLiteral("a library cannot be put inside"))) << duplicated.error().toStdString();
        EXPECT_FALSE(operations.moveLibrary(library, destination));
    }
    EXPECT_EQ(operations.runningCount(), 0);
    EXPECT_EQ(snapshot(original), before);
    struct NameCase {
        QString name;
        QString refusal; // the start of the reason; empty when the name is taken
    };
    const QString plain = QStringLiteral("Please enter a name.");
    const QString slash = QStringLiteral("A name cannot contain \"/\".");
    const QString hidden = QStringLiteral("A name cannot begin with \".\"");
    const QString tooLong = QStringLiteral("The name is too long.");
    for (const NameCase& c : { NameCase { QString(), plain }, NameCase { QStringLiteral("."), plain },
                               NameCase { QStringLiteral(".."), plain }, NameCase { QStringLiteral("a/b"), slash },
                               NameCase { QStringLiteral("a") + QChar(0) + QStringLiteral("b"), slash },
                               NameCase { QStringLiteral(".hidden"), hidden },
                               NameCase { QString(256, QLatin1Char('x')), tooLong },
                               NameCase { QString(255, QLatin1Char('x')), QString() },
                               NameCase { QStringLiteral("Wedding – final cut"), QString() } }) {
        SCOPED_TRACE(c.name.toStdString());
        const QString refusal = LibraryFileOperations::nameRefusal(c.name);
        EXPECT_EQ(refusal.isEmpty(), c.refusal.isEmpty()) << refusal.toStdString();
        EXPECT_TRUE(refusal.startsWith(c.refusal)) << refusal.toStdString();
    }
    // A library's name leaves room for its extension, and says how much:
    // one limit and one message, however long the name typed.
    const QString accented = QString(122, QChar(0xE9)) + QStringLiteral("xy"); // 246 bytes
    for (const NameCase& c : { NameCase { QString(245, QLatin1Char('x')), QString() },
                               NameCase { QString(245, QLatin1Char('x')) + QStringLiteral(".fcpbundle"), QString() },
                               NameCase { QString(246, QLatin1Char('x')), tooLong },
                               NameCase { accented, tooLong },
                               NameCase { QString(250, QLatin1Char('x')), tooLong },
                               NameCase { QString(256, QLatin1Char('x')), tooLong },
                               NameCase { QString(300, QLatin1Char('x')) + QStringLiteral(".fcpbundle"), tooLong },
                               NameCase { QStringLiteral(".fcpbundle"), plain },
                               NameCase { QStringLiteral(".hidden.fcpbundle"), hidden } }) {
        SCOPED_TRACE(c.name.toStdString());
        const QString refusal = LibraryFileOperations::libraryNameRefusal(c.name);
        EXPECT_EQ(refusal.isEmpty(), c.refusal.isEmpty()) << refusal.toStdString();
        EXPECT_TRUE(refusal.startsWith(c.refusal)) << refusal.toStdString();
        if (c.refusal == tooLong) {
            const qsizetype bytes = c.name.toUtf8().size() - (c.name.endsWith(QStringLiteral(".fcpbundle")) ? 10 : 0);
            EXPECT_EQ(refusal, QStringLiteral("The name is too long. A library's name can take at most 245 bytes (a "
                                              "letter with an accent takes two, some signs four); this one takes %1.")
                                   .arg(bytes));
        }
    }
    // Neither a copy nor a move makes a hidden library.
    EXPECT_FALSE(operations.duplicateLibrary(library, m_source->filePath(QStringLiteral("Clients/.hidden"))));
    EXPECT_FALSE(operations.moveLibrary(library, m_source->filePath(QStringLiteral("Clients/.hidden"))));
    EXPECT_EQ(operations.runningCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(m_source->filePath(QStringLiteral("Clients/.hidden.fcpbundle"))));
}

// A folder given through a link (chosen, typed, a template's place, a path
// handed over) is judged by where the disk really writes: one that leads
// into a library or one of its events, or to the library itself, is
// refused before anything is written. A link changed after the copy or
// move was asked for is found when it starts. The library the link leads
// into stays as it was.
TEST_F(LibraryFileOperationsTest, ALinkIntoALibraryIsNoDestination)
{
    const QString alpha1 = writeLibrary(m_source->filePath(QStringLiteral("Libs")), QStringLiteral("Alpha1"), 100'000);
    const QString alpha2 = writeLibrary(m_source->filePath(QStringLiteral("Libs")), QStringLiteral("Alpha2"), 100'000);
    const auto alpha2Before = snapshot(alpha2);
    const auto linked = [&](const QString& target, const QString& name) {
        EXPECT_TRUE(QFile::link(target, m_source->filePath(name))) << name.toStdString();
        return m_source->filePath(name);
    };
    const QString intoEvent = linked(alpha2 + QStringLiteral("/Ceremony"), QStringLiteral("IntoLib"));
    const QString toBundle = linked(QStringLiteral("Libs/Alpha2.fcpbundle"), QStringLiteral("ToLib")); // relative
    const QString viaLink = linked(QStringLiteral("IntoLib"), QStringLiteral("ViaLink"));
    const QString toItself = linked(alpha1, QStringLiteral("ToItself"));
    const QString inside = QStringLiteral("inside \"Alpha2.fcpbundle\": a library cannot be put inside a library or a cache.");
    const QString itself = QStringLiteral("A library cannot go inside itself: choose a folder outside \"Alpha1.fcpbundle\".");
    struct Case {
        const char* name;
        QString folder;
        QString refusal; // how the reason ends
    };
    const Case cases[] = {
        { "a link into an event", intoEvent, inside },
        { "a relative link to a library", toBundle, inside },
        { "a link to that link", viaLink, inside },
        { "a folder yet to be made below the link", intoEvent + QStringLiteral("/New/Deeper"), inside },
        { "up from the link's target", intoEvent + QStringLiteral("/.."), inside },
        { "a link to the library itself", toItself, itself },
    };
    const auto library = libraryAt(alpha1);
    writeLibrary(m_source->filePath(QStringLiteral("Models")), QStringLiteral("Look"), 1000);
    LibraryFileOperations operations;
    LibraryTemplates templates(m_source->filePath(QStringLiteral("Models")), operations);
    QStringList templateRefusals;
    QObject::connect(&templates, &LibraryTemplates::refused,
                     [&](const QString&, const QString& why) { templateRefusals << why; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString refusal = LibraryFileOperations::folderRefusal(c.folder, alpha1);
        EXPECT_TRUE(refusal.endsWith(c.refusal)) << refusal.toStdString();
        const QString destination = c.folder + QStringLiteral("/ViaLink");
        const Status duplicated = operations.duplicateLibrary(library, destination);
        EXPECT_EQ(duplicated.error(), refusal);
        const Status moved = operations.moveLibrary(library, destination);
        EXPECT_EQ(moved.error(), refusal);
        templateRefusals.clear();
        EXPECT_FALSE(templates.createLibrary(QStringLiteral("Look"), destination));
        ASSERT_EQ(templateRefusals.size(), 1);
        EXPECT_TRUE(templateRefusals.front().contains(QStringLiteral("a library cannot be put inside")))
            << templateRefusals.front().toStdString();
    }
    EXPECT_EQ(operations.runningCount(), 0);

    // Asked for through a link to a plain folder, which then leads into
    // Alpha2 while the copy or move waits in the queue.
    const QString deliveries = m_source->filePath(QStringLiteral("Deliveries"));
    ASSERT_TRUE(QDir().mkpath(deliveries));
    const QString outbox = linked(deliveries, QStringLiteral("Outbox"));
    for (const bool move : { false, true }) {
        SCOPED_TRACE(move ? "move" : "duplicate");
        ASSERT_TRUE(QFile::remove(outbox) && QFile::link(deliveries, outbox));
        operations.setSuspended(true);
        const QString destination = outbox + QStringLiteral("/Alpha1 Copy");
        ASSERT_TRUE(move ? operations.moveLibrary(library, destination) : operations.duplicateLibrary(library, destination));
        ASSERT_TRUE(QFile::remove(outbox) && QFile::link(alpha2 + QStringLiteral("/Ceremony"), outbox));
        operations.setSuspended(false);
        const auto outcome = waitForOutcome(operations);
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(outcome->succeeded);
        EXPECT_TRUE(outcome->refused);
        EXPECT_TRUE(outcome->error.endsWith(inside)) << outcome->error.toStdString();
        EXPECT_TRUE(QFileInfo::exists(alpha1));
    }
    EXPECT_EQ(snapshot(alpha2), alpha2Before);
    EXPECT_TRUE(QDir(deliveries).isEmpty());
}

// A copy that plainly does not fit its destination's disk is refused
// before its first byte: nothing is written there, not even for a moment.
// One that meets a disk filled meanwhile fails and removes what it wrote.
// Both say the same: what could not be copied first, then the disk by its
// label, as the Sources list names it (not by its mount folder).
TEST_F(LibraryFileOperationsTest, ACopyThatDoesNotFitIsToldAlike)
{
    auto tiny = ScratchMount::ext4(QStringLiteral("tiny"), QStringLiteral("Tiny"), 16);
    ASSERT_TRUE(tiny);
    const auto told = [](const QString& item, const QString& size) {
        return QStringLiteral("\"%1\" (%2) could not be copied: the disk \"Tiny\" has not enough free space for it.")
            .arg(item, size);
    };
    const QString big = writeLibrary(m_source->filePath(QStringLiteral("Clients")), QStringLiteral("Big"), 24'000'000);
    const auto bigBefore = snapshot(big);
    for (const bool move : { false, true }) {
        SCOPED_TRACE(move ? "move" : "duplicate");
        test::FolderWatch written;
        ASSERT_TRUE(written.add(tiny->mountPoint(), IN_CREATE | IN_MOVED_TO | IN_MODIFY));
        LibraryFileOperations operations;
        const auto library = libraryAt(big);
        const QString destination = tiny->filePath(QStringLiteral("Big"));
        ASSERT_TRUE(move ? operations.moveLibrary(library, destination) : operations.duplicateLibrary(library, destination));
        const auto outcome = waitForOutcome(operations);
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(outcome->succeeded);
        EXPECT_FALSE(outcome->cancelled);
        EXPECT_TRUE(outcome->refused);
        EXPECT_TRUE(outcome->noRoom);
        EXPECT_EQ(outcome->error, told(QStringLiteral("Big.fcpbundle"), QStringLiteral("24 MB")));
        EXPECT_EQ(written.events(), QStringList()) << "nothing written on the disk";
        EXPECT_EQ(snapshot(big), bigBefore);
        EXPECT_TRUE(library->operationInProgress().isEmpty());
    }

    // Fits when it starts; another program fills the disk while the copy waits on one of its files.
    const QString small = writeLibrary(m_source->filePath(QStringLiteral("Clients")), QStringLiteral("Small"), 2'000'000);
    const auto smallBefore = snapshot(small);
    LibraryFileOperations operations;
    // Held on a media file: whatever the copy wrote before, that file's megabyte is still to come.
    WriteLease lease(small + QStringLiteral("/Ceremony/Original Media/A001.mov"));
    ASSERT_TRUE(lease.held());
    ASSERT_TRUE(operations.duplicateLibrary(libraryAt(small), tiny->filePath(QStringLiteral("Small"))));
    ASSERT_TRUE(waitUntil([&] { return lease.someoneWaits(); })) << "the copy never reached the held file";
    {
        QFile filler(tiny->filePath(QStringLiteral("Another program's file")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        // To the last byte it takes.
        for (qsizetype size = 1 << 16; size > 0; size /= 4) {
            const QByteArray block(size, 'f');
            while (filler.write(block) == size) {
            }
        }
    }
    lease.release();
    const auto outcome = waitForOutcome(operations);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->succeeded);
    EXPECT_FALSE(outcome->refused);
    EXPECT_TRUE(outcome->noRoom);
    EXPECT_EQ(outcome->error, told(QStringLiteral("Small.fcpbundle"), QStringLiteral("2 MB")));
    EXPECT_EQ(snapshot(small), smallBefore);
    EXPECT_EQ(QDir(tiny->mountPoint()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({ QStringLiteral("Another program's file"), QStringLiteral("lost+found") }));
}

// A media file goes to the chosen path with its extension; an item at the
// chosen path without the extension is never touched, one at the final path
// goes to the Trash once the copy is complete.
TEST_F(LibraryFileOperationsTest, MediaCopiesReplaceOnlyTheFinalPath)
{
    auto target = ScratchMount::tmpfs(QStringLiteral("Target"));
    ASSERT_TRUE(target);
    const QString clip = m_source->filePath(QStringLiteral("A001.mov"));
    test::FixtureFiles::writeFile(clip, randomBytes(300'000));
    struct Case {
        QString chosen;
        QString expected;
    };
    for (const Case& c : { Case { QStringLiteral("Take"), QStringLiteral("Take.mov") },
                           Case { QStringLiteral("Take.MOV"), QStringLiteral("Take.MOV") } }) {
        EXPECT_EQ(LibraryFileOperations::mediaDestination(clip, c.chosen), c.expected);
    }

    const QString chosen = target->filePath(QStringLiteral("Take"));
    QDir().mkpath(chosen + QStringLiteral("/keep"));
    test::FixtureFiles::writeFile(chosen + QStringLiteral("/keep/notes.txt"), "mine");
    test::FixtureFiles::writeFile(chosen + QStringLiteral(".mov"), "older take");
    const auto folderBefore = snapshot(chosen);
    LibraryFileOperations operations;
    qint64 lastBytes = -1;
    QObject::connect(&operations, &LibraryFileOperations::sheetProgress, [&](qint64 bytes, qint64) { lastBytes = bytes; });
    ASSERT_TRUE(operations.copyMedia(clip, LibraryFileOperations::mediaDestination(clip, chosen)));
    EXPECT_EQ(operations.sheetCopyCount(), 1);
    const auto outcome = waitForOutcome(operations);
    ASSERT_TRUE(outcome && outcome->succeeded) << (outcome ? outcome->error.toStdString() : "no end");
    EXPECT_GE(lastBytes, 0);
    EXPECT_EQ(snapshot(chosen + QStringLiteral(".mov")), snapshot(clip));
    EXPECT_EQ(snapshot(chosen), folderBefore);
    QFile older(target->filePath(QStringLiteral(".Trash-0/files/Take.mov")));
    ASSERT_TRUE(older.open(QIODevice::ReadOnly));
    EXPECT_EQ(older.readAll(), "older take");
}

// Libraries go to their disk's Trash; an open one is left and said so; on a
// disk without a Trash a library is deleted only when the user agreed to it.
TEST_F(LibraryFileOperationsTest, DeletingLibrariesTellsWhatWasLeft)
{
    auto noTrash = ScratchMount::tmpfs(QStringLiteral("NoTrash"));
    ASSERT_TRUE(noTrash);
    // A trash folder that is a file makes the disk's Trash unusable.
    test::FixtureFiles::writeFile(noTrash->filePath(QStringLiteral(".Trash-0")), "not a folder");
    const QString trashable = writeLibrary(m_source->filePath(QStringLiteral("Clients")), QStringLiteral("Old"), 1000);
    LibraryFixture open(m_source->filePath(QStringLiteral("Clients")), QStringLiteral("Open"));
    open.addLockFile();
    open.writeLockInfo(QStringLiteral("lee"), QStringLiteral("edit-mac"));
    auto otherVolume = std::make_shared<FakeVolume>(noTrash->mountPoint(), QStringLiteral("NoTrash"));
    const QString elsewhere = writeLibrary(noTrash->mountPoint(), QStringLiteral("Elsewhere"), 1000);
    const auto elsewhereLibrary = LibraryInstance::create(QStringLiteral("/Elsewhere.fcpbundle"), otherVolume);
    elsewhereLibrary->setupFromPath();
    const auto openLibrary = libraryAt(open.path());
    openLibrary->checkIfOpenInFCP();
    ASSERT_TRUE(openLibrary->openState());

    for (bool agreed : { false, true }) {
        SCOPED_TRACE(agreed ? "delete completely" : "trash only");
        LibraryFileOperations operations;
        std::optional<std::vector<LibraryNotDeleted>> left;
        QObject::connect(&operations, &LibraryFileOperations::librariesDeleted,
                         [&left](const std::vector<LibraryNotDeleted>& l) { left = l; });
        operations.deleteLibraries({ libraryAt(trashable), openLibrary, elsewhereLibrary }, agreed);
        ASSERT_TRUE(waitUntil([&] { return left.has_value() && operations.runningCount() == 0; }));
        QStringList names;
        for (const auto& l : *left)
            names << l.name;
        const QStringList expected = agreed ? QStringList { QStringLiteral("Open") }
                                            : QStringList { QStringLiteral("Open"), QStringLiteral("Elsewhere") };
        EXPECT_EQ(names, expected);
        EXPECT_FALSE(QFileInfo::exists(trashable));
        EXPECT_TRUE(QFileInfo::exists(open.path()));
        EXPECT_EQ(QFileInfo::exists(elsewhere), !agreed);
    }
    EXPECT_TRUE(QFileInfo::exists(m_source->filePath(QStringLiteral(".Trash-0/files/Old.fcpbundle"))));
}

// Nothing can change on a read-only disk: a library there is neither
// trashed, deleted nor renamed, stays whole, and the user is told why.
TEST_F(LibraryFileOperationsTest, AReadOnlyDiskKeepsItsLibraries)
{
    const QString original = writeLibrary(m_source->filePath(QStringLiteral("Clients")), QStringLiteral("Kept"), 5000);
    QDir().mkpath(m_source->filePath(QStringLiteral("Elsewhere")));
    const auto before = snapshot(original);
    const auto library = libraryAt(original);
    ASSERT_TRUE(m_source->setReadOnly(true));

    LibraryFileOperations operations;
    ASSERT_TRUE(operations.moveLibrary(library, m_source->filePath(QStringLiteral("Elsewhere/Kept"))));
    const auto outcome = waitForOutcome(operations);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->movedInPlace);
    EXPECT_FALSE(outcome->succeeded);
    EXPECT_FALSE(outcome->error.isEmpty());

    std::optional<std::vector<LibraryNotDeleted>> left;
    QObject::connect(&operations, &LibraryFileOperations::librariesDeleted,
                     [&left](const std::vector<LibraryNotDeleted>& l) { left = l; });
    operations.deleteLibraries({ library }, true);
    ASSERT_TRUE(waitUntil([&] { return left.has_value() && operations.runningCount() == 0; }));
    ASSERT_EQ(left->size(), 1u);
    EXPECT_FALSE(left->front().reason.isEmpty());
    EXPECT_EQ(snapshot(original), before);
}

// Run as a child by the test below: copies or moves a library and reports
// when the copy is under way, until it ends or is killed.
TEST(LibraryFileOperationsChild, DISABLED_CopyUntilKilled)
{
    const QString source = qEnvironmentVariable(kChildSource);
    const QString destination = qEnvironmentVariable(kChildDestination);
    ASSERT_FALSE(source.isEmpty());
    LibraryFileOperations operations;
    bool reported = false;
    QObject::connect(&operations, &LibraryFileOperations::libraryProgress,
                     [&reported](const std::shared_ptr<LibraryInstance>&, double, bool) {
                         if (!reported && ::write(STDOUT_FILENO, "copying\n", 8) != 8)
                             ADD_FAILURE() << "cannot tell the parent";
                         reported = true;
                     });
    const auto volume = std::make_shared<FakeVolume>(QStringLiteral("/"), QStringLiteral("Disk"));
    const auto library = LibraryInstance::create(source, volume);
    ASSERT_TRUE(qEnvironmentVariableIsSet(kChildMove) ? operations.moveLibrary(library, destination)
                                                      : operations.duplicateLibrary(library, destination));
    ASSERT_TRUE(waitUntil([&] { return operations.runningCount() == 0; }));
}

// The process killed at some point of a copy or move to another disk, then
// the same operation started again: at every moment a whole library exists
// (the original, or for a move the finished copy), nothing incomplete ever
// bears the final name, and the second run succeeds.
TEST_F(LibraryFileOperationsTest, AKilledCopyLeavesAWholeLibrary)
{
    auto target = ScratchMount::ext4(QStringLiteral("Target"), QString(), 64);
    ASSERT_TRUE(target);
    for (bool move : { false, true }) {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(QStringLiteral("%1 round %2").arg(move ? "move" : "duplicate").arg(round).toStdString());
            const QString name = QStringLiteral("Film%1%2").arg(move).arg(round);
            const QString original = writeLibrary(m_source->filePath(QStringLiteral("Clients")), name, 3'000'000);
            const auto before = snapshot(original);
            const QString destination = target->filePath(name);
            const QString finalPath = destination + QStringLiteral(".fcpbundle");

            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(kChildSource), original);
            env.insert(QString::fromLatin1(kChildDestination), destination);
            if (move)
                env.insert(QString::fromLatin1(kChildMove), QStringLiteral("1"));
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(),
                        { QStringLiteral("--gtest_also_run_disabled_tests"),
                          QStringLiteral("--gtest_filter=LibraryFileOperationsChild.DISABLED_CopyUntilKilled") });
            ASSERT_TRUE(child.waitForStarted(test::DeadlineMs));
            QByteArray output;
            while (!output.contains("copying\n") && child.state() == QProcess::Running) {
                child.waitForReadyRead(1000);
                output += child.readAllStandardOutput();
            }
            // Killed at once or a little later, at whatever step it is.
            QThread::usleep(QRandomGenerator::global()->bounded(round * 20'000 + 1));
            ::kill(pid_t(child.processId()), SIGKILL);
            ASSERT_TRUE(child.waitForFinished(test::DeadlineMs));

            const bool originalWhole = snapshot(original) == before;
            const bool finalWhole = snapshot(finalPath) == before;
            EXPECT_TRUE(originalWhole || (move && finalWhole)) << "no whole library is left";
            EXPECT_TRUE(!QFileInfo::exists(finalPath) || finalWhole) << "an incomplete library bears the final name";
            if (!originalWhole)
                continue; // the move had ended: its copy is the library now

            LibraryFileOperations operations;
            const auto library = libraryAt(original);
            ASSERT_TRUE(move ? operations.moveLibrary(library, destination)
                             : operations.duplicateLibrary(library, destination));
            const auto outcome = waitForOutcome(operations);
            ASSERT_TRUE(outcome);
            EXPECT_TRUE(outcome->succeeded) << outcome->error.toStdString();
            EXPECT_EQ(snapshot(finalPath), before);
            EXPECT_EQ(QFileInfo::exists(original), !move);
        }
    }
}

} // namespace
} // namespace qy
