#include "fixtures/event_fixture.h"
#include "fixtures/fixture_files.h"
#include "model/file_tree.h"
#include "model/folder_measure.h"
#include "platform/operation_queue.h"
#include "support/scratch_mount.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qy {
namespace {

using test::FixtureFiles;

void date(const QString& path, qint64 seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0) << path.toStdString();
}

// An event's folders are dated by the folders below it alone: files, what
// links lead to and other mounts do not count, however new.
TEST(FolderMeasureTest, DatesAnEventByTheFoldersBelowIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    test::EventFixture event(dir.filePath(QStringLiteral("Day 1")));
    event.addProject(QStringLiteral("Cut 1"));
    const QString item = QFileInfo(event.addRenderFile(100)).path();
    FixtureFiles::makeFolder(dir.filePath(QStringLiteral("Elsewhere")));
    FixtureFiles::makeSymlink(dir.filePath(QStringLiteral("Elsewhere")), event.path() + QStringLiteral("/Linked"));
    constexpr qint64 day = 86400;
    const qint64 base = QDateTime::currentSecsSinceEpoch() - 100 * day;
    for (const QString& folder : {event.path() + QStringLiteral("/Cut 1"), event.path() + QStringLiteral("/Render Files"),
                                  event.path() + QStringLiteral("/Render Files/High Quality Media")})
        date(folder, base);
    date(item, base + day); // the newest folder below
    date(item + QStringLiteral("/Info.plist"), base + 5 * day);
    date(dir.filePath(QStringLiteral("Elsewhere")), base + 6 * day);
    date(event.path(), base + 7 * day);
    // A disk mounted inside, its root newer still: not crossed into, not counted.
    struct Mounted {
        QString point;
        bool mounted = false;
        ~Mounted()
        {
            if (mounted)
                ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
        }
    } inside {event.path() + QStringLiteral("/Mounted")};
    FixtureFiles::makeFolder(inside.point);
    date(inside.point, base);
    if (test::ScratchMount::available()) {
        inside.mounted = ::mount("tmpfs", QFile::encodeName(inside.point).constData(), "tmpfs", 0, "size=1m") == 0;
        ASSERT_TRUE(inside.mounted);
        FixtureFiles::makeFolder(inside.point + QStringLiteral("/Deep"));
        date(inside.point + QStringLiteral("/Deep"), base + 8 * day);
        date(inside.point, base + 8 * day);
    }

    const QDateTime newest = QDateTime::fromSecsSinceEpoch(base + day, Qt::UTC);
    const FolderMeasure::EventFolders all = FolderMeasure::eventFolders(event.path());
    EXPECT_TRUE(all.listed);
    EXPECT_FALSE(all.newerFound);
    EXPECT_EQ(all.newestBelow, newest);
    EXPECT_EQ(all.projects, QStringList {QStringLiteral("Cut 1")});

    // Asked for folders newer than a date: none when it is the newest's, and
    // a stop at the first one when it is earlier.
    const FolderMeasure::EventFolders notNewer = FolderMeasure::eventFolders(event.path(), newest);
    EXPECT_FALSE(notNewer.newerFound);
    EXPECT_EQ(notNewer.projects, all.projects);
    EXPECT_TRUE(FolderMeasure::eventFolders(event.path(), newest.addMSecs(-1)).newerFound);

    const FolderMeasure::EventFolders absent = FolderMeasure::eventFolders(dir.filePath(QStringLiteral("Gone")));
    EXPECT_FALSE(absent.listed);
    EXPECT_FALSE(absent.newestBelow.isValid());
}


// Appends bytes to a file, or rewrites its first bytes in place.
void write(const QString& path, const QByteArray& bytes, bool append)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | (append ? O_APPEND : 0) | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path.toStdString();
    EXPECT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
}

// An event's signatures change with anything a scan would measure
// differently, files grown or rewritten in place among them, and with nothing
// else; the unwatched one only with what lies where the bundle's watches do
// not reach (a folder inside a render item or inside "Original Media"). A
// signing walk notes what the measuring walk notes.
TEST(FolderMeasureTest, SignaturesChangeWithWhatAScanWouldMeasure)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    test::EventFixture event(dir.filePath(QStringLiteral("Day 1")));
    const QString frame = event.addRenderFile(100);
    const QString item = QFileInfo(frame).path();
    const QString optimized = event.addOptimizedMedia(QStringLiteral("A.mov"), 100);
    const QString thumbnail = event.addRenderThumbnail(100);
    const QString deep = event.path() + QStringLiteral("/Original Media/Card 1/B.mov");
    FixtureFiles::writeSparseFile(deep, 100);
    const QString nested = item + QStringLiteral("/Layer 2/Frame 0");
    FixtureFiles::writeSparseFile(nested, 100);
    const QString project = event.addProject(QStringLiteral("Cut 1")).path() + QStringLiteral("/CurrentVersion.fcpevent");
    // The dates a change leaves are older than the walk before it.
    const qint64 past = QDateTime::currentSecsSinceEpoch() - 86400;
    for (const QString& path : {frame, nested, QFileInfo(nested).path(), item, optimized, thumbnail, deep, project})
        date(path, past);

    using Reach = FolderMeasure::Reach;
    FolderMeasure::Signatures last = FolderMeasure::measureEvent(event.path()).signatures;
    const struct {
        const char* change;
        std::function<void()> make;
        bool whole;
        bool unwatched;
    } changes[] = {
        {"a frame rewritten in place", [&] { write(frame, "same", false); }, true, false},
        {"a frame grown in place", [&] { write(frame, "more", true); }, true, false},
        {"a thumbnail grown in place", [&] { write(thumbnail, "more", true); }, true, false},
        {"a frame added to an item", [&] {
             FixtureFiles::writeSparseFile(item + QStringLiteral("/Frame 1024"), 10);
             date(item, past); // the rename below dates it anew
         }, true, false},
        {"a frame renamed in its item", [&] { QFile::rename(item + QStringLiteral("/Frame 1024"), item + QStringLiteral("/Frame 2048")); }, true, false},
        {"a frame removed", [&] { QFile::remove(item + QStringLiteral("/Frame 2048")); }, true, false},
        {"a frame grown in a folder inside an item", [&] { write(nested, "more", true); }, true, true},
        {"a file grown in a folder of the originals", [&] { write(deep, "more", true); }, true, true},
        {"an optimized file grown in place", [&] { write(optimized, "more", true); }, true, false},
        {"a project's database rewritten", [&] { write(project, "SQLite", false); }, true, false},
        {"an optimized file removed", [&] { QFile::remove(optimized); }, true, false},
        {"a file read", [&] { QFile file(frame); EXPECT_TRUE(file.open(QIODevice::ReadOnly) && !file.readAll().isEmpty()); }, false, false},
        {"a comment", [&] { EXPECT_EQ(::setxattr(QFile::encodeName(item).constData(), "user.xdg.comment", "ok", 2, 0), 0); }, false, false},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.change);
        c.make();
        const FolderMeasure::Signatures now = FolderMeasure::measureEvent(event.path()).signatures;
        EXPECT_EQ(now.whole != last.whole, c.whole);
        EXPECT_EQ(now.unwatched != last.unwatched, c.unwatched);
        const FolderMeasure::EventSignatures whole = FolderMeasure::signEvent(event.path(), Reach::Whole);
        EXPECT_TRUE(whole.listed);
        EXPECT_EQ(whole.signatures, now);
        EXPECT_EQ(whole.projects, QStringList {QStringLiteral("Cut 1")});
        const FolderMeasure::EventSignatures unwatched = FolderMeasure::signEvent(event.path(), Reach::Unwatched);
        EXPECT_EQ(unwatched.signatures.unwatched, now.unwatched);
        EXPECT_EQ(unwatched.signatures.whole, 0u);
        last = now;
    }
    EXPECT_FALSE(FolderMeasure::signEvent(dir.filePath(QStringLiteral("Gone")), Reach::Whole).listed);
}

// A tree nested 3,000 folders deep in a render item, and one in a folder of
// the bundle's own: every walk measures as deep as it goes (128 folders)
// holding no more descriptors than that, so a process short of descriptors
// gets the same measures; run by a queue operation that is cancelled (a
// quit), each walk stops at once and says its result is partial.
TEST(FolderMeasureTest, AVeryDeepTreeIsWalkedWithFewDescriptorsAndACancelledWalkStopsAtOnce)
{
    // On a disk of its own, which takes the tree away: it is too deep to be removed by path.
    if (!test::ScratchMount::available())
        GTEST_SKIP() << "the tree is made on a scratch mount, which needs root";
    const auto dir = test::ScratchMount::tmpfs(QStringLiteral("Deep"), false, 16);
    ASSERT_TRUE(dir);
    test::EventFixture event(dir->filePath(QStringLiteral("Day 1")));
    const QString item = QFileInfo(event.addRenderFile(100)).path();
    FixtureFiles::nestFolders(item, 3000, QStringLiteral("Layer"), 10);
    const QString templates = dir->filePath(QStringLiteral("Motion Templates.localized"));
    FixtureFiles::makeFolder(templates);
    FixtureFiles::nestFolders(templates, 3000, QStringLiteral("Titles"), 10);

    const auto walks = [&] {
        const FolderMeasure::EventMeasure measure = FolderMeasure::measureEvent(event.path());
        return std::tuple {measure.renderMedia, measure.total, measure.signatures,
            FolderMeasure::signEvent(event.path(), FolderMeasure::Reach::Whole).signatures,
            FolderMeasure::eventFolders(event.path()).newestBelow, FileTree::sizeBelow(templates, nullptr)};
    };
    const auto plenty = walks();
    EXPECT_GT(std::get<0>(plenty), 100u + 10u) << "the deep frames are measured";
    EXPECT_GT(std::get<5>(plenty), 10u);
    rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit few {256, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    const auto scarce = walks();
    ::setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_EQ(scarce, plenty);

    platform::OperationQueue queue(QStringLiteral("Walks"));
    queue.addOperation([&](platform::Operation& operation) {
        operation.cancel();
        EXPECT_TRUE(FolderMeasure::measureEvent(event.path()).cutShort);
        EXPECT_FALSE(FolderMeasure::signEvent(event.path(), FolderMeasure::Reach::Whole).listed);
        EXPECT_FALSE(FolderMeasure::eventFolders(event.path()).listed);
        EXPECT_EQ(FileTree::sizeBelow(templates, nullptr), 0u);
    });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(FolderMeasure::measureEvent(event.path()).cutShort) << "outside an operation nothing cuts it short";
}

} // namespace
} // namespace qy
