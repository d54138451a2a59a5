#include "platform/tree_remover.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy::platform {
namespace {

void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

TEST(TreeRemover, RemovesTreeButNeverFollowsLinks)
{
    QTemporaryDir dir;
    touch(dir.filePath("keep/original.mov"));
    touch(dir.filePath("tree/a/b/c.mov"));
    ASSERT_EQ(symlink(dir.filePath("keep").toLocal8Bit(), dir.filePath("tree/a/linkToFolder").toLocal8Bit()), 0);
    ASSERT_EQ(symlink(dir.filePath("keep/original.mov").toLocal8Bit(), dir.filePath("tree/linkToFile").toLocal8Bit()), 0);

    const RemovalReport report = removeTree(dir.filePath("tree"));
    EXPECT_TRUE(report.ok()) << report.firstError.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("tree")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("keep/original.mov")));

    // A link given directly is removed as a link.
    ASSERT_EQ(symlink(dir.filePath("keep").toLocal8Bit(), dir.filePath("link").toLocal8Bit()), 0);
    EXPECT_TRUE(removeTree(dir.filePath("link")).ok());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("keep/original.mov")));
}

// From an open folder: the entry named is removed only while it is the file
// examined; a link or another folder that took its name stays.
TEST(TreeRemover, RemovesFromAnOpenFolderOnlyTheEntryExamined)
{
    QTemporaryDir dir;
    touch(dir.filePath("event/Render Files/frame.mov"));
    touch(dir.filePath("outside/document.mov"));
    const int fd = open(QFile::encodeName(dir.filePath("event")).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstatat(fd, "Render Files", &st, AT_SYMLINK_NOFOLLOW), 0);
    const FileIdentity examined = FileIdentity::of(st);

    ASSERT_EQ(renameat(fd, "Render Files", fd, "Aside"), 0);
    ASSERT_EQ(symlinkat(QFile::encodeName(dir.filePath("outside")).constData(), fd, "Render Files"), 0);
    EXPECT_FALSE(removeTreeAt(fd, QStringLiteral("Render Files"), dir.filePath("event/Render Files"), examined).ok());
    ASSERT_EQ(unlinkat(fd, "Render Files", 0), 0);
    ASSERT_EQ(mkdirat(fd, "Render Files", 0700), 0);
    EXPECT_FALSE(removeTreeAt(fd, QStringLiteral("Render Files"), dir.filePath("event/Render Files"), examined).ok());
    EXPECT_TRUE(QFileInfo(dir.filePath("event/Render Files")).isDir());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("outside/document.mov")));

    ASSERT_EQ(unlinkat(fd, "Render Files", AT_REMOVEDIR), 0);
    ASSERT_EQ(renameat(fd, "Aside", fd, "Render Files"), 0);
    const RemovalReport report = removeTreeAt(fd, QStringLiteral("Render Files"), dir.filePath("event/Render Files"), examined);
    EXPECT_TRUE(report.ok()) << report.firstError.toStdString();
    EXPECT_EQ(report.removedEntries, 2);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("event/Render Files")));
    close(fd);
}

// A removal asked to stop (the application quits) removes no further entry,
// and is neither a failure nor done; without the request it goes to the end.
TEST(TreeRemover, StopsBeforeItsNextEntryWhenAsked)
{
    QTemporaryDir dir;
    touch(dir.filePath("event/Render Files/A/frame1.mov"));
    touch(dir.filePath("event/Render Files/B/frame2.mov"));
    const int fd = open(QFile::encodeName(dir.filePath("event")).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop = true;
    RemovalReport report = removeTreeAt(fd, QStringLiteral("Render Files"), dir.filePath("event/Render Files"), {}, &stop);
    EXPECT_TRUE(report.stopped);
    EXPECT_TRUE(report.ok()) << report.firstError.toStdString();
    EXPECT_EQ(report.removedEntries, 0);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("event/Render Files/A/frame1.mov")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("event/Render Files/B/frame2.mov")));

    stop = false;
    report = removeTreeAt(fd, QStringLiteral("Render Files"), dir.filePath("event/Render Files"), {}, &stop);
    EXPECT_FALSE(report.stopped);
    EXPECT_TRUE(report.ok()) << report.firstError.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("event/Render Files")));
    close(fd);
}

TEST(TreeRemover, MissingPathIsNotAnError)
{
    QTemporaryDir dir;
    const RemovalReport report = removeTree(dir.filePath("absent"));
    EXPECT_TRUE(report.ok());
    EXPECT_EQ(report.removedEntries, 0);
}

TEST(TreeRemover, StopsAtAnotherMount)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    QTemporaryDir dir;
    touch(dir.filePath("tree/file"));
    QDir().mkpath(dir.filePath("tree/mnt"));
    if (mount("tmpfs", dir.filePath("tree/mnt").toLocal8Bit(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "tmpfs mount not permitted here";
    touch(dir.filePath("tree/mnt/on-other-disk"));

    const RemovalReport report = removeTree(dir.filePath("tree"));
    EXPECT_FALSE(report.ok());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("tree/mnt/on-other-disk")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("tree/file")));
    umount(dir.filePath("tree/mnt").toLocal8Bit());
}

} // namespace
} // namespace qy::platform
