/*
 * Runs the copier on small trees in a temporary folder and checks both what arrives and what is
 * left behind after a failure. The tests prepare a source, copy it, and then look at the returned
 * status, the copier's own state and the files on disk. Progress reaches a callback whose return
 * value decides whether the copy goes on, and that is how cancelling is tested.
 */
#include "platform/file_copier.h"

#include "support/scratch_mount.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qy::platform {
namespace {

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A missing or unreadable file gives the same result as an empty one, so callers compare against
// content or a size that is not empty.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class FileCopierTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& relative) const { return dir.filePath(relative); }
};

TEST_F(FileCopierTest, CopiesTreeWithLinksModesTimesAndXattrs)
{
    const QString event = path("src/Lib.fcpbundle/Event");
    writeFile(event + "/CurrentVersion.fcpevent", "db");
    writeFile(event + "/Render Files/a.mov", QByteArray(3 * 1024 * 1024, 'r'));
    writeFile(path("outside.mov"), "original");
    ASSERT_EQ(symlink("../../outside.mov", (event + "/link.mov").toLocal8Bit()), 0);
    ASSERT_EQ(symlink("/nonexistent/target", path("src/Lib.fcpbundle/dangling").toLocal8Bit()), 0);
    ASSERT_EQ(chmod((event + "/CurrentVersion.fcpevent").toLocal8Bit(), 0640), 0);
    // Not every file system takes user attributes, so the copied attribute is checked only if
    // setting it worked here.
    const bool haveXattrs = setxattr(event.toLocal8Bit(), "user.xdg.comment", "hi", 2, 0) == 0;
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1500000000);
    {
        // The time is set after the content has been written, because a later write would move it
        // again.
        QFile f(event + "/CurrentVersion.fcpevent");
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }

    qint64 lastTotal = 0;
    bool monotonic = true;
    FileCopier copier([&](const CopyProgress& p) {
        monotonic = monotonic && p.totalBytes() >= lastTotal;
        lastTotal = p.totalBytes();
        return true;
    });
    const Status status = copier.copy(path("src/Lib.fcpbundle"), path("Lib.fcpbundle"));
    ASSERT_TRUE(status.ok()) << status.error().toStdString();
    const QString copy = path("Lib.fcpbundle");
    EXPECT_EQ(readFile(copy + "/Event/Render Files/a.mov").size(), 3 * 1024 * 1024);
    EXPECT_TRUE(QFileInfo(copy + "/Event/link.mov").isSymLink());
    // readlink adds no terminator. The zeroed buffer and the byte held back keep the text
    // terminated for the comparison.
    char target[64] = {};
    EXPECT_GT(readlink((copy + "/Event/link.mov").toLocal8Bit(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "../../outside.mov");
    EXPECT_TRUE(QFileInfo(copy + "/dangling").isSymLink());
    EXPECT_EQ(QFileInfo(copy + "/Event/CurrentVersion.fcpevent").permissions(),
              QFileInfo(event + "/CurrentVersion.fcpevent").permissions());
    EXPECT_EQ(QFileInfo(copy + "/Event/CurrentVersion.fcpevent").lastModified(), old);
    if (haveXattrs) {
        char value[8] = {};
        EXPECT_EQ(getxattr((copy + "/Event").toLocal8Bit(), "user.xdg.comment", value, sizeof value), 2);
        EXPECT_STREQ(value, "hi");
    }
    EXPECT_TRUE(monotonic);
    // Only file content counts: 3,145,728 bytes of a.mov and the 2 bytes of "db" make 3,145,730.
    // Links and attributes add nothing.
    EXPECT_EQ(copier.progress().finishedBytes, 3 * 1024 * 1024 + 2);
    EXPECT_EQ(readFile(path("outside.mov")), "original");
}

TEST_F(FileCopierTest, ExistingDestinationFailsAndIsLeftAlone)
{
    writeFile(path("a.mov"), "new");
    writeFile(path("b.mov"), "keep me");
    FileCopier copier;
    EXPECT_FALSE(copier.copy(path("a.mov"), path("b.mov")).ok());
    EXPECT_EQ(readFile(path("b.mov")), "keep me");
}

TEST_F(FileCopierTest, CancelInMidFileRemovesThePartialCopy)
{
    writeFile(path("src/one.mov"), QByteArray(1024, 'a'));
    writeFile(path("src/two.mov"), QByteArray(10 * 1024 * 1024, 'b'));
    // Returning false cancels. The 1024 bytes of one.mov can never reach 4 MiB, so the cancel
    // falls within two.mov, whichever file is copied first.
    FileCopier copier([](const CopyProgress& p) { return p.currentFileBytes < 4 * 1024 * 1024; });
    EXPECT_FALSE(copier.copy(path("src"), path("dst")).ok());
    EXPECT_TRUE(copier.wasCancelled());
    // The whole destination has to go, including one.mov if it had already been copied in full.
    EXPECT_FALSE(QFileInfo::exists(path("dst")));
    EXPECT_EQ(readFile(path("src/two.mov")).size(), 10 * 1024 * 1024);
}

TEST_F(FileCopierTest, RefusesBadSourcesAndDestinations)
{
    writeFile(path("src/a.mov"), "a");
    FileCopier copier;
    // A copy into its own source would keep meeting the files it has just written, so it must be
    // refused before the folder is made.
    EXPECT_FALSE(copier.copy(path("src"), path("src/inner")).ok());
    EXPECT_FALSE(QFileInfo::exists(path("src/inner")));
    EXPECT_FALSE(copier.copy(path("absent"), path("dst")).ok());
    EXPECT_FALSE(QFileInfo::exists(path("dst")));
    // The copier does not create missing parents of the destination.
    EXPECT_FALSE(copier.copy(path("src"), path("no/such/folder/dst")).ok());
}

// A disk that fills up is named by the file being written there, not by
// the file of the source being read.
TEST_F(FileCopierTest, AFullDiskIsNamedByTheFileWrittenThere)
{
    if (!test::ScratchMount::available())
        GTEST_SKIP() << "a small disk to fill needs root";
    auto small = test::ScratchMount::tmpfs(QStringLiteral("Small"));
    ASSERT_TRUE(small);
    writeFile(path("src/Lib.fcpbundle/Event/Original Media/A001.mov"), QByteArray(6'000'000, 'a'));
    FileCopier copier;
    // The source and the full disk have the same folders below their roots, so only the leading
    // path in the message shows which side is named.
    const Status full = copier.copy(path("src/Lib.fcpbundle"), small->filePath(QStringLiteral("Lib.copy")));
    EXPECT_EQ(copier.errorNumber(), ENOSPC);
    EXPECT_EQ(full.error(), small->filePath(QStringLiteral("Lib.copy/Event/Original Media/A001.mov: "))
                                + QString::fromLocal8Bit(std::strerror(ENOSPC)));
    // The cleanup has to work on the full disk too, and must not replace the error number and
    // message checked above.
    EXPECT_FALSE(QFileInfo::exists(small->filePath(QStringLiteral("Lib.copy"))));
}

} // namespace
} // namespace qy::platform
