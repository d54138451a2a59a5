/*
 * Checks the search for bundle folders against real directory trees: which folders count, where a
 * walk must stop, and how results reach the caller. The fixture builds one tree and the set of
 * paths expected from it, which the synchronous search, the asynchronous scanner and a
 * hand-written walk are each compared with. Callbacks of a walk may run on several threads at
 * once, so whatever they collect is guarded by a mutex, while the scanner's delegate is called on
 * the main thread and needs none. Tests that mount file systems or change user are skipped without
 * the rights for it.
 */
#include "volumes/folder_scanner.h"
#include "volumes/folder_scanner_delegate.h"
#include "volumes/folder_walk.h"

#include "fixtures/fixture_files.h"
#include "platform/operation_queue.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utime.h>

namespace qy {
namespace {

using test::waitUntil;

// An ASSERT in a helper returns from the helper only: the failure is recorded, but the calling
// test goes on.
void makeFolder(const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
}

void writeFile(const QString& path, qint64 bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(QByteArray(bytes, 'x')), bytes);
}

// Makes a symbolic link. Inside this namespace the name hides the system's link(), so a hard link
// has to be made with ::link.
void link(const QString& target, const QString& path)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
}

// Runs the synchronous search and gathers its reports in a set. A set would swallow a path
// reported twice, so the callback checks for that before it inserts.
QSet<QString> findBundles(const QString& root)
{
    std::mutex mutex;
    QSet<QString> found;
    FolderScanner::findBundles(root, [&](const QString& path) {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(found.contains(path)) << "reported twice: " << path.toStdString();
        found.insert(path);
    });
    return found;
}

class Recorder : public FolderScannerDelegate {
public:
    void folderScannerFoundBundle(FolderScanner&, const QString& path) override
    {
        // found has no lock, which holds only as long as the reports arrive on the main thread,
        // where the test reads it too.
        EXPECT_TRUE(QThread::currentThread() == QCoreApplication::instance()->thread());
        found.insert(path);
    }
    QSet<QString> found;
};

// A tree of bundles at several depths, with what a scan must pass over.
class FolderScannerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.filePath("Source");
        makeFolder(root + "/A.fcpbundle/Event/Original Media");
        makeFolder(root + "/A.fcpbundle/Nested.fcpbundle"); // inside a bundle: not reported
        makeFolder(root + "/A.fcpbundle/Inner.fcpcache"); // likewise
        makeFolder(root + "/Projects/2024/Client/B.fcpbundle");
        makeFolder(root + "/Projects/2024/Client/B.fcpcache");
        makeFolder(root + "/Projects/.hidden/C.fcpbundle");
        makeFolder(root + "/Deep/1/2/3/4/5/6/7/8/D.fcpcache");
        makeFolder(root + "/Projects/Not a bundle.fcpbundlex");
        writeFile(root + "/Projects/File.fcpbundle", 10); // a file, not a bundle
        makeFolder(dir.filePath("Elsewhere/E.fcpbundle"));
        link(dir.filePath("Elsewhere"), root + "/Projects/Link to elsewhere");
        link(dir.filePath("Elsewhere/E.fcpbundle"), root + "/Projects/Linked.fcpbundle");
        // Five paths: the two folders inside A.fcpbundle, the plain file, the name with the longer
        // suffix and both links are absent. C.fcpbundle is present because a hidden parent folder
        // is no reason to pass over it.
        expected = { root + "/A.fcpbundle", root + "/Projects/2024/Client/B.fcpbundle",
            root + "/Projects/2024/Client/B.fcpcache", root + "/Projects/.hidden/C.fcpbundle",
            root + "/Deep/1/2/3/4/5/6/7/8/D.fcpcache" };
    }

    QTemporaryDir dir;
    QString root;
    QSet<QString> expected;
};

TEST_F(FolderScannerTest, FindsBundlesAtEveryDepthButNeverInsideOneOrThroughLinks)
{
    EXPECT_EQ(findBundles(root), expected);
    // A bundle given as the folder is walked itself: what it holds is found.
    EXPECT_EQ(findBundles(root + "/A.fcpbundle"),
        QSet<QString>({ root + "/A.fcpbundle/Nested.fcpbundle", root + "/A.fcpbundle/Inner.fcpcache" }));
    // A folder that does not exist gives an empty result rather than an error.
    EXPECT_TRUE(findBundles(dir.filePath("missing")).isEmpty());
}

TEST_F(FolderScannerTest, ScanReportsOnTheMainThreadWhileScanning)
{
    auto scanner = FolderScanner::create();
    auto delegate = std::make_shared<Recorder>();
    scanner->setDelegate(delegate);
    std::vector<bool> changes;
    // Set before the first scan, so that the change to true is recorded as well.
    scanner->setScanningChanged([&](bool scanning) { changes.push_back(scanning); });
    scanner->scanForBundles(root);
    scanner->scanForBundles(root + "/Projects");
    // Waiting for idle alone could succeed before a change has been told, so at least one recorded
    // change is required too.
    ASSERT_TRUE(waitUntil([&] { return !scanner->scanning() && !changes.empty(); }));
    // Two overlapping scans make one busy period: one true when the first starts, one false when
    // the last ends.
    EXPECT_EQ(changes, std::vector<bool>({ true, false }));
    // Waited for separately, since the last found paths may be delivered after the scanner has
    // gone idle. The second scan covers a part of the first one's tree; the set takes repeated
    // paths.
    ASSERT_TRUE(waitUntil([&] { return delegate->found == expected; }));
}

TEST_F(FolderScannerTest, CancelledScanStopsAndGoesIdle)
{
    // Both %1 are replaced by the same number, so i = 7 gives /Many/7/X7.fcpbundle. With the
    // fixture's five the tree holds 205 bundles.
    for (int i = 0; i < 200; ++i)
        makeFolder(root + QStringLiteral("/Many/%1/X%1.fcpbundle").arg(i));
    int listed = 0;
    std::mutex mutex;
    QSet<QString> found;
    FolderScanner::findBundles(
        root,
        [&](const QString& path) {
            std::lock_guard lock(mutex);
            found.insert(path);
        },
        [&] {
            std::lock_guard lock(mutex);
            // The first three questions are answered with false, the fourth and later ones with
            // true, which ends the walk.
            return ++listed > 3;
        });
    // The bound is loose because folders already being listed by other threads may still report; a
    // walk that ignored the cancel would reach 205.
    EXPECT_LT(found.size(), 50);

    auto scanner = FolderScanner::create();
    // Several scans are requested in a row so that the cancel has to deal with all of them, the
    // waiting ones included.
    scanner->scanForBundles(root);
    scanner->scanForBundles(root);
    scanner->scanForBundles(root);
    scanner->scanForBundles(root);
    scanner->cancelScan();
    ASSERT_TRUE(waitUntil([&] { return !scanner->scanning(); }));
}

TEST(FolderScanner, StaysOnTheFileSystemOfItsFolder)
{
    if (!test::ScratchMount::available())
        GTEST_SKIP() << "mounting a file system inside the tree needs root";
    QTemporaryDir dir;
    const QString inner = dir.filePath("Disk");
    makeFolder(inner);
    makeFolder(dir.filePath("Here.fcpbundle"));
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(inner).constData(), "tmpfs", 0, "size=1m"), 0);
    // Declared after dir, so it is destroyed first: the inner disk is detached before
    // QTemporaryDir removes the tree, also when an assertion leaves the test early.
    struct Unmount {
        QString path;
        ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
    } unmount { inner };
    makeFolder(inner + "/There.fcpbundle");
    EXPECT_EQ(findBundles(dir.path()), QSet<QString>({ dir.filePath("Here.fcpbundle") }));
    // Given the other file system itself, the walk covers it.
    EXPECT_EQ(findBundles(inner), QSet<QString>({ inner + "/There.fcpbundle" }));
}

// A bundle 1,500 folders down is found; a walk run by a queue operation
// ends as soon as the operation is cancelled (a quit), however deep it is:
// cancelled 1,000 folders down a chain of 3,000, it lists none deeper.
TEST(FolderWalk, GoesDeepAndEndsWhenItsOperationIsCancelled)
{
    // On a disk of its own, which takes the tree away: it is too deep to be removed by path.
    if (!test::ScratchMount::available())
        GTEST_SKIP() << "the tree is made on a scratch mount, which needs root";
    const auto disk = test::ScratchMount::tmpfs(QStringLiteral("Deep"), false, 16);
    ASSERT_TRUE(disk);
    const QString nest = disk->filePath("Nest");
    makeFolder(nest);
    const QString deep = test::FixtureFiles::nestFolders(nest, 1500, "n");
    ASSERT_FALSE(deep.isEmpty());
    makeFolder(deep + "/Wedding.fcpbundle");
    EXPECT_EQ(findBundles(disk->mountPoint()), QSet<QString>({ deep + "/Wedding.fcpbundle" }));

    const QString chain = disk->filePath("Chain");
    makeFolder(chain);
    test::FixtureFiles::nestFolders(chain, 3000, "d");
    std::atomic<int> deepest = 0;
    // Starts as true, so the check below passes only if the walk really ran and returned false.
    bool ended = true;
    platform::OperationQueue queue(QStringLiteral("Walks"));
    queue.addOperation([&](platform::Operation& operation) {
        ended = FolderWalk::walk(
            chain,
            [&](const FolderWalk::Entry& entry) {
                // Counts the slashes after the chain's own path: chain/x/y leaves /x/y, two
                // slashes, so depth 2.
                const int depth = int(entry.path().mid(chain.size()).count('/'));
                deepest = std::max(deepest.load(), depth);
                if (depth == 1000)
                    operation.cancel();
                // Still says Enter after the cancel, so nothing but the operation's own state can
                // stop the walk at 1,000.
                return FolderWalk::Verdict::Enter;
            },
            {});
    });
    // The operation works on this function's locals by reference, so it must be finished before
    // they are read or go out of scope.
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(ended) << "the walk says it was cut short";
    EXPECT_EQ(deepest, 1000);
}

TEST_F(FolderScannerTest, UnreadableFoldersAreSkippedAndReported)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the walk runs as another user, which needs root";
    makeFolder(root + "/Locked/L.fcpbundle");
    ASSERT_EQ(::chmod(QFile::encodeName(root + "/Locked").constData(), 0), 0);
    // QTemporaryDir makes its folder accessible to the owner only; without this the other user
    // could not even reach root.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);

    // Permissions do not stop root: walk as nobody, on a thread whose own
    // credentials (inherited by the walk's workers) are dropped.
    QSet<QString> found;
    QStringList unreadable;
    bool dropped = false;
    std::thread walker([&] {
        // The raw system calls change this thread alone, while the C library's wrappers would
        // change the whole process. The group goes first, because after giving up the user id the
        // thread may no longer change it.
        dropped = ::syscall(SYS_setresgid, 65534, 65534, 65534) == 0
            && ::syscall(SYS_setresuid, 65534, 65534, 65534) == 0;
        if (!dropped)
            return;
        std::mutex mutex;
        FolderWalk::Options options;
        options.unreadable = [&](const QString& folder, int error) {
            std::lock_guard lock(mutex);
            EXPECT_EQ(error, EACCES);
            unreadable << folder;
        };
        FolderWalk::walk(
            root,
            [&](const FolderWalk::Entry& entry) {
                // Tested before the name, so the plain file File.fcpbundle is not taken for a
                // bundle.
                if (!entry.isFolder())
                    return FolderWalk::Verdict::Skip;
                if (!FolderScanner::isBundleName(entry.name))
                    return FolderWalk::Verdict::Enter;
                std::lock_guard lock(mutex);
                found.insert(entry.filePath());
                // Skip keeps the walk out of the bundle, which is why the folders nested in
                // A.fcpbundle are not found.
                return FolderWalk::Verdict::Skip;
            },
            options);
    });
    walker.join();
    ASSERT_TRUE(dropped);
    EXPECT_EQ(found, expected);
    // The locked folder is reported once, and L.fcpbundle inside it stays unknown; the rest of the
    // tree is still found in full.
    EXPECT_EQ(unreadable, QStringList { root + "/Locked" });
}

TEST(FolderScanner, FolderSizeCountsFilesOnceAndNoLinks)
{
    QTemporaryDir dir;
    const QString root = dir.filePath("Folder");
    makeFolder(root + "/Sub/Deeper");
    writeFile(root + "/a", 1000);
    writeFile(root + "/Sub/b", 200);
    writeFile(root + "/Sub/Deeper/c", 30);
    // A hard link: a second name for the same 1,000 bytes, in another folder.
    ASSERT_EQ(::link(QFile::encodeName(root + "/a").constData(),
                  QFile::encodeName(root + "/Sub/a again").constData()),
        0);
    writeFile(dir.filePath("outside"), 5000);
    makeFolder(dir.filePath("Outside folder"));
    writeFile(dir.filePath("Outside folder/big"), 7000);
    link(dir.filePath("outside"), root + "/link to file");
    link(dir.filePath("Outside folder"), root + "/link to folder");
    // 1000 + 200 + 30 = 1230. The second name of a adds nothing, and neither do the 5,000 and
    // 7,000 bytes behind the symbolic links.
    EXPECT_EQ(FolderScanner::folderSize(root), 1230u);
    EXPECT_EQ(FolderScanner::folderSize(dir.filePath("missing")), 0u);
}

TEST(FolderScanner, LastModifiedIsTheNewestFolderBelow)
{
    QTemporaryDir dir;
    const QString root = dir.filePath("Folder");
    makeFolder(root);
    writeFile(root + "/file", 1);
    EXPECT_FALSE(FolderScanner::lastModified(root).isValid()) << "files and the folder itself do not count";

    makeFolder(root + "/Old/Newest");
    makeFolder(root + "/Mid");
    const auto setTime = [](const QString& path, time_t when) {
        struct utimbuf times {
            when, when
        };
        ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
    };
    // Times are set only after the whole tree exists, since creating an entry updates the time of
    // the folder that holds it.
    setTime(root + "/Old", 1000000000);
    setTime(root + "/Mid", 1100000000);
    setTime(root + "/Old/Newest", 1200000000);
    setTime(root + "/file", 1300000000);
    // The newest folder sits below an older one, so the walk cannot stop at Old. The file's
    // 1300000000 is later but ignored, as is the time of the root folder, which was changed just
    // now.
    EXPECT_EQ(FolderScanner::lastModified(root), QDateTime::fromSecsSinceEpoch(1200000000));
}

} // namespace
} // namespace qy
