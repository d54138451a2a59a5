#include "platform/tree_remover.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/mount.h>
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
