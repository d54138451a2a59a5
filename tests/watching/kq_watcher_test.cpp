/*
 * Runs a KQWatcher against real files in a temporary folder and checks what reaches a recording
 * delegate or the workspace notification centre. A test subscribes paths, changes the disk with
 * ordinary file calls, then lets test::waitUntil run until the expected name and path have been
 * heard. To show that something was not reported, a test first waits for a change made at the same
 * time or later, so the earlier ones have been read by then.
 */
#include "watching/kq_watcher.h"

#include "platform/notification_center.h"
#include "support/event_loop.h"
#include "watching/kq_watcher_delegate.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

namespace qy {
namespace {

// The defaulted comparison takes both fields, so the right notification for another path does not
// match.
struct Heard {
    QString name;
    QString path;
    bool operator==(const Heard&) const = default;
};

class RecordingDelegate : public KQWatcherDelegate {
public:
    void watcherReceivedNotification(KQWatcher&, const QString& name, const QString& path) override
    {
        heard.push_back({ name, path });
        // Runs after the entry is stored, so a callback that destroys the watcher still leaves its
        // notification on record.
        if (onHeard)
            onHeard();
    }
    bool has(const QString& name, const QString& path) const
    {
        return std::find(heard.begin(), heard.end(), Heard { name, path }) != heard.end();
    }
    // A pair already in heard satisfies this at once, so clear heard before waiting for the same
    // name and path again.
    bool waitFor(const QString& name, const QString& path)
    {
        return test::waitUntil([&] { return has(name, path); });
    }
    std::vector<Heard> heard;
    std::function<void()> onHeard;
};

// Returns void because ASSERT_TRUE needs it; a failed open leaves only this helper and the calling
// test runs on. The file is created when missing, and closed on return, which flushes the data.
void append(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(data);
}

int openDescriptors()
{
    // QDir::System is needed because descriptors such as an inotify instance are not regular
    // files. The listing may count the descriptor it opens itself, so only differences between two
    // calls mean anything.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

class KQWatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath(QStringLiteral("clip.mov"));
        folder = dir.filePath(QStringLiteral("Media"));
        // Both items exist before any test adds a path, so making them is not among the changes
        // reported.
        append(file, "x");
        QDir().mkpath(folder);
        watcher.setDelegate(&delegate);
    }

    QTemporaryDir dir;
    QString file;
    QString folder;
    RecordingDelegate delegate;
    // Declared after the delegate, and so destroyed before it: the watcher's pointer to the
    // delegate stays valid for its whole life.
    KQWatcher watcher;
};

TEST(KQWatcherNames, ReportedInTheirFixedOrder)
{
    EXPECT_EQ(KQWatcher::notificationNames(KQWatcher::AllNotes),
              (QStringList { "KQWatcherFileRenamedNotification", "KQWatcherFileWrittenToNotification",
                             "KQWatcherFileDeletedNotification", "KQWatcherFileAttributesChangedNotification",
                             "KQWatcherFileSizeIncreasedNotification", "KQWatcherLinkCountChangedNotification",
                             "KQWatcherAccessWasRevokedNotification" }));
    EXPECT_EQ(KQWatcher::notificationNames(KQWatcher::Write | KQWatcher::Rename),
              (QStringList { "KQWatcherFileRenamedNotification", "KQWatcherFileWrittenToNotification" }));
    // Seven names, seven bits: 1 + 2 + 4 + 8 + 16 + 32 + 64 = 127. A new note has to change both
    // this sum and the list above.
    EXPECT_EQ(int(KQWatcher::AllNotes), 127);
}

TEST(KQWatcherInstance, UnusedWatchersHoldNoDescriptor)
{
    const int before = openDescriptors();
    {
        // The descriptor is opened by the first addPath, not the constructor: twenty idle watchers
        // add none, one path adds one, and leaving this block must give it back.
        std::vector<std::unique_ptr<KQWatcher>> watchers;
        for (int i = 0; i < 20; ++i)
            watchers.push_back(std::make_unique<KQWatcher>());
        EXPECT_EQ(openDescriptors(), before);
        QTemporaryDir dir;
        EXPECT_TRUE(watchers[0]->addPath(dir.path()));
        EXPECT_EQ(openDescriptors(), before + 1);
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(KQWatcherTest, KeepsOneEntryPerPathWithItsFirstNotes)
{
    EXPECT_TRUE(watcher.addPath(file, KQWatcher::Write));
    // Adding a watched path again succeeds but changes nothing: the default notes asked for here
    // do not widen the Write of the first call.
    EXPECT_TRUE(watcher.addPath(file));
    EXPECT_EQ(watcher.numberOfWatchedPaths(), 1);
    EXPECT_EQ(watcher.notesForPath(file), quint32(KQWatcher::Write));
    EXPECT_FALSE(watcher.addPath(dir.filePath("absent")));
    EXPECT_FALSE(watcher.addPath(QString()));
    EXPECT_EQ(watcher.numberOfWatchedPaths(), 1);

    // Only the subscribed notes are reported.
    ::chmod(QFile::encodeName(file), 0600);
    append(file, "more");
    // The chmod came before the append, so once the write is heard the attribute change has been
    // passed over too, and the two checks below are not merely early.
    ASSERT_TRUE(delegate.waitFor(KQWatcher::FileWrittenToNotification, file));
    EXPECT_FALSE(delegate.has(KQWatcher::FileAttributesChangedNotification, file));
    EXPECT_FALSE(delegate.has(KQWatcher::FileSizeIncreasedNotification, file));

    watcher.removePath(file);
    EXPECT_EQ(watcher.numberOfWatchedPaths(), 0);
}

TEST_F(KQWatcherTest, ReportsEachKindOfChange)
{
    ASSERT_TRUE(watcher.addPath(file));
    ASSERT_TRUE(watcher.addPath(folder));
    const QString moved = dir.filePath("moved.mov");
    struct Case {
        const char* what;
        std::function<void()> change;
        QString path;
        QStringList names;
    };
    // The cases are a sequence, each starting from the disk the previous one left. Rename and
    // delete still expect the original path, since an entry reports the path it was added with.
    const std::vector<Case> cases {
        { "append", [&] { append(file, "more"); }, file,
          { KQWatcher::FileWrittenToNotification, KQWatcher::FileSizeIncreasedNotification } },
        { "chmod", [&] { ::chmod(QFile::encodeName(file), 0600); }, file,
          { KQWatcher::FileAttributesChangedNotification } },
        { "hard link", [&] { ::link(QFile::encodeName(file), QFile::encodeName(dir.filePath("second"))); }, file,
          { KQWatcher::LinkCountChangedNotification } },
        { "entry added to folder", [&] { append(folder + "/new", "x"); }, folder,
          { KQWatcher::FileWrittenToNotification } },
        { "subfolder made", [&] { QDir().mkdir(folder + "/sub"); }, folder,
          { KQWatcher::LinkCountChangedNotification } },
        { "rename", [&] { QFile::rename(file, moved); }, file, { KQWatcher::FileRenamedNotification } },
        { "delete", [&] {
              // The hard link made earlier keeps the file alive, so both names must go before it
              // counts as deleted.
              QFile::remove(dir.filePath("second"));
              QFile::remove(moved);
          },
          file, { KQWatcher::FileDeletedNotification } },
    };
    for (const Case& c : cases) {
        c.change();
        // heard is not emptied between cases. This works because the eight expected pairs all
        // differ; a case repeating an earlier pair would pass without its change being reported.
        for (const QString& name : c.names)
            EXPECT_TRUE(delegate.waitFor(name, c.path)) << c.what << ": " << name.toStdString();
    }
    // A deleted item keeps its entry until removed.
    EXPECT_EQ(watcher.numberOfWatchedPaths(), 2);
    watcher.removeAllPaths();
    EXPECT_EQ(watcher.numberOfWatchedPaths(), 0);
}

TEST_F(KQWatcherTest, PostsOnTheWorkspaceCentreWithoutDelegateOrWhenAsked)
{
    QObject context;
    std::vector<QString> posted;
    auto& centre = platform::NotificationCenter::workspaceCenter();
    // Bound to one name and to this watcher as sender, so the size notification of the same append
    // is not collected.
    const auto token = centre.addObserver(KQWatcher::FileWrittenToNotification, &watcher, &context,
                                          [&](const platform::Notification& n) {
                                              posted.push_back(n.userInfo.value(QStringLiteral("path")).toString());
                                          });
    ASSERT_TRUE(watcher.addPath(file));

    append(file, "1");
    ASSERT_TRUE(delegate.waitFor(KQWatcher::FileWrittenToNotification, file));
    // With a delegate set and the flag off, the delegate alone is told.
    EXPECT_TRUE(posted.empty());

    watcher.setAlwaysPostNotifications(true);
    append(file, "2");
    EXPECT_TRUE(test::waitUntil([&] { return !posted.empty(); }));

    // Emptied so that only the third write can end the next wait.
    posted.clear();
    delegate.heard.clear();
    watcher.setAlwaysPostNotifications(false);
    watcher.setDelegate(nullptr);
    append(file, "3");
    EXPECT_TRUE(test::waitUntil([&] { return !posted.empty(); }));
    EXPECT_EQ(posted.front(), file);
    EXPECT_TRUE(delegate.heard.empty());
    // The callback refers to the local posted vector, so it is taken off before that vector goes.
    centre.removeObserver(token);
}

TEST_F(KQWatcherTest, ChangesQueuedForARemovedPathAreNotReported)
{
    ASSERT_TRUE(watcher.addPath(file));
    ASSERT_TRUE(watcher.addPath(folder));
    append(file, "more");
    // The write is already queued when its path is removed. The marker in the folder is queued
    // after it, so hearing the marker means the old write was read and dropped.
    watcher.removePath(file);
    append(folder + "/marker", "x");
    ASSERT_TRUE(delegate.waitFor(KQWatcher::FileWrittenToNotification, folder));
    for (const Heard& heard : delegate.heard)
        EXPECT_EQ(heard.path, folder);
}

TEST_F(KQWatcherTest, DelegateMayDestroyTheWatcher)
{
    auto owned = std::make_unique<KQWatcher>();
    owned->setDelegate(&delegate);
    ASSERT_TRUE(owned->addPath(file));
    // The reset happens inside the watcher's own call to its delegate, so on return the watcher
    // may not touch its members or go on to the next name.
    delegate.onHeard = [&] { owned.reset(); };
    append(file, "more"); // written and size increased: the second is never reported
    ASSERT_TRUE(test::waitUntil([&] { return !owned; }));
    EXPECT_EQ(delegate.heard.size(), 1u);
}

TEST_F(KQWatcherTest, AddingFromAnotherThreadReportsOnTheWatchersThread)
{
    std::thread adder([&] { watcher.addPath(file); });
    // Joined first, so the path is watched before the write.
    adder.join();
    append(file, "more");
    EXPECT_TRUE(delegate.waitFor(KQWatcher::FileWrittenToNotification, file));
}

TEST_F(KQWatcherTest, UnmountRevokesAccess)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const QString mountPoint = dir.filePath("volume");
    QDir().mkpath(mountPoint);
    if (::mount("tmpfs", QFile::encodeName(mountPoint), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "tmpfs mount not permitted here";
    append(mountPoint + "/clip.mov", "x");
    ASSERT_TRUE(watcher.addPath(mountPoint + "/clip.mov"));
    // Without flags, umount2 fails with EBUSY while a file there is open, so this also requires
    // that the watcher holds none open.
    ASSERT_EQ(::umount2(QFile::encodeName(mountPoint), 0), 0) << std::strerror(errno);
    EXPECT_TRUE(delegate.waitFor(KQWatcher::AccessWasRevokedNotification, mountPoint + "/clip.mov"));
}

} // namespace
} // namespace qy
