#include "platform/mount_monitor.h"

#include "support/event_loop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

#include <sys/mount.h>
#include <unistd.h>

namespace qy::platform
{
namespace
{

// Records what a monitor reports below a folder (other tests may mount
// elsewhere meanwhile), as text, in order.
struct Recorder {
    QStringList events;
    QString below;

    explicit Recorder(MountMonitor& monitor, QString folder = QStringLiteral("/"))
        : below(std::move(folder))
    {
        auto note = [this](const QString& what, const MountEntry& e, const QString& more = {}) {
            if (MountTable::pathIsInside(e.mountPoint, below))
                events << what + " " + e.mountPoint + more;
        };
        QObject::connect(
            &monitor, &MountMonitor::didMount, [note](const MountEntry& e) { note("mount", e); });
        QObject::connect(
            &monitor, &MountMonitor::willUnmount, [note](const MountEntry& e) { note("will-unmount", e); });
        QObject::connect(
            &monitor, &MountMonitor::didUnmount, [note](const MountEntry& e) { note("unmount", e); });
        QObject::connect(
            &monitor, &MountMonitor::didRename, [note](const MountEntry& from, const MountEntry& to) {
                note("rename", from, " " + to.mountPoint);
            });
    }
};

void writeTable(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

TEST(MountMonitor, ReportsTheDifferencesBetweenTwoReadsInOrder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mountinfo"));
    writeTable(path,
        "27 1 254:0 / / rw - ext4 /dev/vda rw\n"
        "40 27 8:17 / /media/a rw - ext4 /dev/sdb1 rw\n"
        "41 27 8:33 / /media/b rw - ext4 /dev/sdc1 rw\n"
        "42 27 8:49 / /media/c rw - ext4 /dev/sdd1 rw\n"
        "43 27 0:60 / /run/user/0 rw - tmpfs tmpfs rw\n");
    MountMonitor monitor(path);
    Recorder recorder(monitor);
    EXPECT_EQ(monitor.table().volumes().size(), 4u);

    // b moved, c's mount id reused by another disk, a gone, d new, a system
    // mount changed: nothing of the last is reported.
    writeTable(path,
        "27 1 254:0 / / rw - ext4 /dev/vda rw\n"
        "41 27 8:33 / /media/b2 rw - ext4 /dev/sdc1 rw\n"
        "42 27 8:65 / /media/c rw - ext4 /dev/sde1 rw\n"
        "44 27 8:81 / /media/d rw - ext4 /dev/sdf1 rw\n"
        "45 27 0:61 / /run/user/1000 rw - tmpfs tmpfs rw\n");
    monitor.refresh();
    EXPECT_EQ(recorder.events,
        QStringList({ "will-unmount /media/a", "unmount /media/a", "will-unmount /media/c",
            "unmount /media/c", "rename /media/b /media/b2", "mount /media/c", "mount /media/d" }));
    EXPECT_TRUE(monitor.table().isMounted(QStringLiteral("/media/d")));

    // An unreadable table keeps the last one and reports nothing.
    recorder.events.clear();
    QFile::remove(path);
    monitor.refresh();
    EXPECT_TRUE(recorder.events.isEmpty());
    EXPECT_TRUE(monitor.table().isMounted(QStringLiteral("/media/d")));
}

// Unmounts what a test mounted, also when the test fails.
struct MountGuard {
    QStringList points;
    ~MountGuard()
    {
        for (auto it = points.crbegin(); it != points.crend(); ++it)
            umount2(it->toLocal8Bit(), MNT_DETACH);
    }
};

TEST(MountMonitor, SeesRealMountsMovesAndUnmounts)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    QTemporaryDir dir;
    MountGuard guard;
    // A private mount to work in: a mount can only be moved away from a
    // parent that does not share its mounts.
    const QString box = dir.filePath(QStringLiteral("box"));
    ASSERT_TRUE(QDir().mkpath(box));
    if (mount("tmpfs", box.toLocal8Bit(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "tmpfs mount not permitted here";
    guard.points << box;
    ASSERT_EQ(mount(nullptr, box.toLocal8Bit(), nullptr, MS_PRIVATE, nullptr), 0);
    const QString first = box + QStringLiteral("/First Disk");
    const QString second = box + QStringLiteral("/Renamed");
    ASSERT_TRUE(QDir().mkpath(first));
    ASSERT_TRUE(QDir().mkpath(second));

    MountMonitor monitor;
    Recorder recorder(monitor, box);

    ASSERT_EQ(mount("tmpfs", first.toLocal8Bit(), "tmpfs", 0, "size=1m"), 0);
    guard.points << first;
    ASSERT_TRUE(test::waitUntil([&] { return recorder.events.contains("mount " + first); }));

    ASSERT_EQ(mount(first.toLocal8Bit(), second.toLocal8Bit(), nullptr, MS_MOVE, nullptr), 0);
    guard.points << second;
    ASSERT_TRUE(test::waitUntil([&] { return recorder.events.contains("rename " + first + " " + second); }));

    ASSERT_EQ(umount(second.toLocal8Bit()), 0);
    ASSERT_TRUE(test::waitUntil([&] { return recorder.events.contains("unmount " + second); }));
    EXPECT_EQ(recorder.events,
        QStringList({ "mount " + first, "rename " + first + " " + second, "will-unmount " + second,
            "unmount " + second }));
    EXPECT_FALSE(monitor.table().isMounted(second));
}

TEST(MountMonitor, SeesADiskSwappedForAnotherUnderTheSameMountId)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    QTemporaryDir dir;
    MountGuard guard;
    const QString point = dir.filePath(QStringLiteral("Disk"));
    ASSERT_TRUE(QDir().mkpath(point));
    MountMonitor monitor;
    Recorder recorder(monitor, point);
    ASSERT_EQ(mount("tmpfs", point.toLocal8Bit(), "tmpfs", 0, "size=1m"), 0);
    guard.points << point;
    ASSERT_TRUE(test::waitUntil([&] { return recorder.events.contains("mount " + point); }));

    // The kernel hands the freed mount ID and device number to the next
    // mount: the two disks differ in nothing the mount table shows.
    ASSERT_EQ(umount(point.toLocal8Bit()), 0);
    ASSERT_EQ(mount("tmpfs", point.toLocal8Bit(), "tmpfs", 0, "size=1m"), 0);
    ASSERT_TRUE(test::waitUntil([&] { return recorder.events.size() >= 4; }));
    EXPECT_EQ(recorder.events,
        QStringList({ "mount " + point, "will-unmount " + point, "unmount " + point, "mount " + point }));
}

TEST(MountTable, TheCurrentTableIsReadAgainOnlyAfterAChange)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    QTemporaryDir dir;
    MountGuard guard;
    const QString point = dir.filePath(QStringLiteral("Disk"));
    ASSERT_TRUE(QDir().mkpath(point));
    // Other test processes may mount meanwhile: a few tries find a quiet moment.
    bool kept = false;
    for (int i = 0; i < 20 && !kept; ++i) {
        const std::shared_ptr<const MountTable> before = MountTable::current();
        kept = MountTable::current() == before;
    }
    EXPECT_TRUE(kept) << "read again without a change";
    EXPECT_FALSE(MountTable::current()->isMounted(point));

    // Seen by the very next call, on any thread, without waiting for a monitor.
    ASSERT_EQ(mount("tmpfs", point.toLocal8Bit(), "tmpfs", 0, "size=1m"), 0);
    guard.points << point;
    std::shared_ptr<const MountTable> mounted;
    std::thread([&] { mounted = MountTable::current(); }).join();
    EXPECT_TRUE(mounted->isMounted(point));

    ASSERT_EQ(umount(point.toLocal8Bit()), 0);
    guard.points.clear();
    EXPECT_FALSE(MountTable::current()->isMounted(point));
}

} // namespace
} // namespace qy::platform
