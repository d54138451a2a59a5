#include "fixtures/event_fixture.h"
#include "fixtures/fixture_files.h"
#include "model/folder_measure.h"
#include "support/scratch_mount.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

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

} // namespace
} // namespace qy
