/*
 * Tests deleting folder trees with removeTree and removeTreeAt, and removalRefusal, which tells
 * beforehand why a deletion would fail. Removals are judged both by their RemovalReport and by
 * what is left on disk. removeTreeAt works from an open folder's descriptor and can be tied to the
 * identity of an entry examined earlier, or stopped through an atomic flag. The last test asks for
 * the refusal first and then removes the tree, and requires the two answers to agree. Tests that
 * mount disks or set file flags skip without root.
 */
#include "platform/tree_remover.h"

#include "support/file_flag.h"
#include "support/run_tool.h"
#include "support/scratch_mount.h"
#include "support/unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy::platform {
namespace {

// The ASSERT ends this helper only: after a failed open the test counts as failed but continues.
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
    // One link to a folder and one to a file, at different depths, both leading out of the tree.
    // Following either would endanger keep/original.mov.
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
    // Taken without following links and used for all three removals below; only the last finds the
    // same file under the name.
    const FileIdentity examined = FileIdentity::of(st);

    // Set aside and not deleted, so that it can return for the final removal, and so that its
    // inode number cannot pass to the link or folder that takes its name.
    ASSERT_EQ(renameat(fd, "Render Files", fd, "Aside"), 0);
    ASSERT_EQ(symlinkat(QFile::encodeName(dir.filePath("outside")).constData(), fd, "Render Files"), 0);
    EXPECT_FALSE(removeTreeAt(fd, QStringLiteral("Render Files"), dir.filePath("event/Render Files"), examined).ok());
    ASSERT_EQ(unlinkat(fd, "Render Files", 0), 0);
    ASSERT_EQ(mkdirat(fd, "Render Files", 0700), 0);
    // An empty folder of the right name would be easy to remove; only its identity gives it away.
    EXPECT_FALSE(removeTreeAt(fd, QStringLiteral("Render Files"), dir.filePath("event/Render Files"), examined).ok());
    EXPECT_TRUE(QFileInfo(dir.filePath("event/Render Files")).isDir());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("outside/document.mov")));

    // unlinkat removes a folder only with AT_REMOVEDIR, and only an empty one, so this also shows
    // that nothing was put into it.
    ASSERT_EQ(unlinkat(fd, "Render Files", AT_REMOVEDIR), 0);
    // A rename does not change which file it is, so the identity taken at the start matches again.
    ASSERT_EQ(renameat(fd, "Aside", fd, "Render Files"), 0);
    const RemovalReport report = removeTreeAt(fd, QStringLiteral("Render Files"), dir.filePath("event/Render Files"), examined);
    EXPECT_TRUE(report.ok()) << report.firstError.toStdString();
    // frame.mov and the Render Files folder itself: the root of the tree counts as an entry.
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
    // Set before the call, so not even the first entry may go and the count must be 0.
    std::atomic<bool> stop = true;
    // The default identity does not tie the removal to an examined file, as the second call shows
    // by succeeding with it.
    RemovalReport report = removeTreeAt(fd, QStringLiteral("Render Files"), dir.filePath("event/Render Files"), {}, &stop);
    EXPECT_TRUE(report.stopped);
    // A stopped removal still reports ok, so a caller must look at stopped as well before taking
    // the tree for gone.
    EXPECT_TRUE(report.ok()) << report.firstError.toStdString();
    EXPECT_EQ(report.removedEntries, 0);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("event/Render Files/A/frame1.mov")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("event/Render Files/B/frame2.mov")));

    // The flag is the only thing changed between the calls: descriptor, name and path are the
    // same, so a stopped removal can simply be asked for again.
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
    // The count tells this case from a real removal, since ok() is true for both.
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
    // Written after mounting, so it lands on the tmpfs; a file created earlier would be hidden
    // beneath the mount.
    touch(dir.filePath("tree/mnt/on-other-disk"));

    const RemovalReport report = removeTree(dir.filePath("tree"));
    EXPECT_FALSE(report.ok());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("tree/mnt/on-other-disk")));
    // The removal is not all or nothing: what lies on the tree's own disk goes, even though the
    // report is a failure.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("tree/file")));
    // Reached even when a check above fails, because those are EXPECTs. The mount has to be gone
    // before the temporary folder's destructor deletes the tree.
    umount(dir.filePath("tree/mnt").toLocal8Bit());
}

// Before a move copies a library, it asks whether its original could then
// be removed: the answer names the entry that would stay and why, and
// removing the tree then indeed fails, or succeeds where nothing speaks
// against it. Each case on an ext4 disk, as root, or as a user who owns the
// tree.
TEST(TreeRemover, TellsBeforehandWhatWouldStay)
{
    if (!test::ScratchMount::available())
        GTEST_SKIP() << "flags and mounts need root";
    struct Case {
        const char* label;
        // The tree is then owned by an ordinary user, and both the question and the removal run
        // under test::Unprivileged; otherwise they run as root.
        bool asUser;
        // Prepares the tree in its folder; what it returns is kept until the case ends.
        std::function<std::vector<std::shared_ptr<void>>(test::ScratchMount& disk, const QString& folder)> prepare;
        QString stays;  // the path the refusal names, relative to the folder; empty: nothing stays
        QString reason; // the system's reason it gives
    };
    // The flag object is returned as shared_ptr to void, which still destroys it with its real
    // type, so it lives exactly as long as the case keeps the vector.
    const auto flag = [](const QString& path, int which) {
        auto set = std::make_shared<test::FileFlag>(path, which);
        EXPECT_TRUE(set->set()) << path.toStdString();
        return std::vector<std::shared_ptr<void>> { set };
    };
    // Taken from strerror and not written out, so the expected text follows the system's own
    // wording.
    const QString notPermitted = QString::fromLocal8Bit(std::strerror(EPERM));
    const Case cases[] = {
        { "nothing against it", false, [](auto&, const QString&) { return std::vector<std::shared_ptr<void>>(); },
          QString(), QString() },
        { "its folder immutable", false,
          [&](auto&, const QString& folder) { return flag(folder, test::FileFlag::Immutable); }, QStringLiteral("."),
          notPermitted },
        { "its folder append-only", false,
          [&](auto&, const QString& folder) { return flag(folder, test::FileFlag::AppendOnly); }, QStringLiteral("."),
          notPermitted },
        { "a file inside immutable", false,
          [&](auto&, const QString& folder) {
              // An immutable file cannot be unlinked even by root, so the refusal names the file
              // and not its folder.
              return flag(folder + QStringLiteral("/Wedding.fcpbundle/Ceremony/A001.mov"), test::FileFlag::Immutable);
          },
          QStringLiteral("Wedding.fcpbundle/Ceremony/A001.mov"), notPermitted },
        { "a folder inside append-only", false,
          [&](auto&, const QString& folder) {
              // An append-only folder accepts new entries but lets none be removed, so here the
              // folder is named although A001.mov inside it is what could not go.
              return flag(folder + QStringLiteral("/Wedding.fcpbundle/Ceremony"), test::FileFlag::AppendOnly);
          },
          QStringLiteral("Wedding.fcpbundle/Ceremony"), notPermitted },
        { "its disk read-only", false,
          [](test::ScratchMount& disk, const QString&) {
              EXPECT_TRUE(disk.setReadOnly(true));
              // A shared_ptr runs its deleter even when it holds null, which makes it a scope
              // guard here. The deleter refers to the disk by reference, so it must run while the
              // disk still exists.
              return std::vector<std::shared_ptr<void>> { std::shared_ptr<void>(nullptr, [&disk](void*) {
                  disk.setReadOnly(false);
              }) };
          },
          QStringLiteral("."), QString::fromLocal8Bit(std::strerror(EROFS)) },
        { "another disk inside", false,
          [](auto&, const QString& folder) {
              const QString inner = folder + QStringLiteral("/Wedding.fcpbundle/Ceremony");
              // Covers the folder and hides A001.mov beneath. The refusal expected is EXDEV, the
              // error for crossing from one file system to another.
              EXPECT_EQ(::mount("tmpfs", QFile::encodeName(inner).constData(), "tmpfs", 0, "size=1m"), 0);
              // The path is captured by value, because the local variable is gone by the time the
              // deleter runs.
              return std::vector<std::shared_ptr<void>> { std::shared_ptr<void>(nullptr, [inner](void*) {
                  ::umount2(QFile::encodeName(inner).constData(), MNT_DETACH);
              }) };
          },
          QStringLiteral("Wedding.fcpbundle/Ceremony"), QString::fromLocal8Bit(std::strerror(EXDEV)) },
        { "a folder inside the user may not change", true,
          [](auto&, const QString& folder) {
              // Removing an entry needs write permission on the folder that holds it, so taking it
              // from Ceremony keeps A001.mov in place, and Ceremony is the path named.
              EXPECT_EQ(::chmod(QFile::encodeName(folder + QStringLiteral("/Wedding.fcpbundle/Ceremony")).constData(), 0555), 0);
              return std::vector<std::shared_ptr<void>>();
          },
          QStringLiteral("Wedding.fcpbundle/Ceremony"), QString::fromLocal8Bit(std::strerror(EACCES)) },
        { "in a sticky folder of another", true,
          [](auto&, const QString& folder) {
              EXPECT_EQ(::chown(QFile::encodeName(folder).constData(), 0, 0), 0);
              // Anyone may write here, but in a sticky folder an entry can be removed only by its
              // owner, the folder's owner or root. Both the folder and the library therefore go to
              // root, and the refusal names the library, not the folder.
              EXPECT_EQ(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
              EXPECT_EQ(::chown(QFile::encodeName(folder + QStringLiteral("/Wedding.fcpbundle")).constData(), 0, 0), 0);
              return std::vector<std::shared_ptr<void>>();
          },
          QStringLiteral("Wedding.fcpbundle"), notPermitted },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a new disk, so no flag, mode or mount carries over to the next one.
        auto disk = test::ScratchMount::ext4(QStringLiteral("Disk"));
        ASSERT_TRUE(disk);
        const QString folder = disk->filePath(QStringLiteral("Clients"));
        const QString tree = folder + QStringLiteral("/Wedding.fcpbundle");
        touch(tree + QStringLiteral("/Ceremony/A001.mov"));
        touch(tree + QStringLiteral("/CurrentVersion.flexolibrary"));
        if (c.asUser) {
            // Runs before prepare: a recursive chown afterwards would undo the ownership that the
            // sticky case sets up.
            ASSERT_EQ(test::runTool(QStringLiteral("chown"), { QStringLiteral("-R"), QStringLiteral("65534:65534"), folder }), 0);
        }
        // Destruction runs in reverse order of declaration: first the user, then these guards,
        // then the disk. The guards thus act on a disk that is still there, after the unprivileged
        // part has ended.
        const auto kept = c.prepare(*disk, folder);
        std::optional<test::Unprivileged> user;
        if (c.asUser) {
            // Entered only after prepare, whose chown to root an ordinary user could not do.
            user.emplace(folder);
            ASSERT_TRUE(user->ok());
        }
        const QString refusal = removalRefusal(tree);
        // cleanPath turns "." into the folder itself: Clients/. becomes Clients. An empty value
        // stays empty and stands for no refusal.
        const QString stays = c.stays.isEmpty() ? QString() : QDir::cleanPath(folder + QLatin1Char('/') + c.stays);
        EXPECT_EQ(refusal, stays.isEmpty() ? QString() : stays + QStringLiteral(": ") + c.reason);
        // Ties the prediction to the fact: an empty refusal requires the removal to succeed, any
        // other requires it to fail.
        EXPECT_EQ(removeTree(tree).ok(), refusal.isEmpty());
    }
}

} // namespace
} // namespace qy::platform
