#include "platform/mount_table.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

#include <sys/mount.h>
#include <unistd.h>

namespace qy::platform
{
namespace
{

const char* const sampleTable = R"(21 27 0:20 / /proc rw,relatime - proc proc rw
23 27 0:6 / /dev rw,relatime shared:2 - devtmpfs devtmpfs rw,size=100k
27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw
31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755
41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw
50 27 0:45 / /run/user/1000 rw,nosuid - tmpfs tmpfs rw
51 27 8:17 / /run/media/ann/Card\040One rw,nosuid shared:40 master:3 - vfat /dev/sdb1 rw
52 27 8:33 / /mnt/disk1 ro,relatime - ext4 /dev/sdc1 rw
53 27 8:49 / /mnt/disk10 rw,relatime - ext4 /dev/sdd1 ro
54 27 0:50 / /media/nas rw - nfs4 server:/export/Media\040Files rw,vers=4.2
55 27 0:51 / /home/ann/remote rw - fuse.sshfs ann@host:/srv rw
56 27 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro
57 27 0:52 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw
58 27 259:3 / /boot/efi rw - vfat /dev/nvme0n1p1 rw
59 52 8:65 /sub /mnt/disk1/inner\011tab\134back rw - xfs /dev/sde1 rw
60 27 8:81 / /mnt/disk1 rw - ext4 /dev/sdf1 rw
this line is malformed
61 27 8:97 / relative rw - ext4 /dev/sdg1 rw
x 27 8:97 / /mnt/bad rw - ext4 /dev/sdg1 rw
62 27 8:97 / /mnt/nosep rw ext4 /dev/sdg1 rw
63 27 8:113 / /mnt/short rw -
)";

TEST(MountTable, ParsesFieldsEscapesAndFlags)
{
    const MountTable table = MountTable::parse(sampleTable);
    ASSERT_EQ(table.entries().size(), 16u) << "malformed lines are skipped";

    const MountEntry* card = table.entryForMountPoint(QStringLiteral("/run/media/ann/Card One"));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->mountId, 51);
    EXPECT_EQ(card->parentId, 27);
    EXPECT_EQ(card->major, 8u);
    EXPECT_EQ(card->minor, 17u);
    EXPECT_EQ(card->fsType, QStringLiteral("vfat"));
    EXPECT_EQ(card->source, QStringLiteral("/dev/sdb1"));
    EXPECT_FALSE(card->readOnly);
    EXPECT_FALSE(card->system);
    EXPECT_FALSE(card->network);

    const MountEntry* inner = table.entryForMountPoint(QStringLiteral("/mnt/disk1/inner\ttab\\back"));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->root, QStringLiteral("/sub"));

    const MountEntry* nas = table.entryForMountPoint(QStringLiteral("/media/nas"));
    ASSERT_NE(nas, nullptr);
    EXPECT_EQ(nas->source, QStringLiteral("server:/export/Media Files"));

    // Read-only from the mount's options or from the file system's.
    EXPECT_TRUE(table.entries()[7].readOnly); // /mnt/disk1, ro mount
    EXPECT_TRUE(table.entries()[8].readOnly); // /mnt/disk10, ro super block
}

TEST(MountTable, SortsSystemAndNetworkMounts)
{
    const MountTable table = MountTable::parse(sampleTable);
    struct Case {
        const char* mountPoint;
        bool system;
        bool network;
    } cases[] = {
        { "/proc", true, false },
        { "/dev", true, false },
        { "/", false, false },
        { "/sys/fs/cgroup", true, false },
        { "/sys/fs/cgroup/unified", true, false },
        { "/run/user/1000", true, false },
        { "/run/media/ann/Card One", false, false },
        { "/media/nas", false, true },
        { "/home/ann/remote", false, true },
        { "/snap/core/1", true, false },
        { "/var/lib/docker/overlay2/x/merged", true, false },
        { "/boot/efi", true, false },
    };
    for (const Case& c : cases) {
        const MountEntry* entry = table.entryForMountPoint(QString::fromUtf8(c.mountPoint));
        ASSERT_NE(entry, nullptr) << c.mountPoint;
        EXPECT_EQ(entry->system, c.system) << c.mountPoint;
        EXPECT_EQ(entry->network, c.network) << c.mountPoint;
    }
    for (const MountEntry& entry : table.volumes())
        EXPECT_FALSE(entry.system) << entry.mountPoint.toStdString();
    // Whatever "/" is made of, it is the start-up volume.
    EXPECT_FALSE(MountTable::isSystemMount(QStringLiteral("overlay"), QStringLiteral("/")));
    EXPECT_TRUE(MountTable::isNetworkFileSystem(QStringLiteral("cifs")));
    EXPECT_FALSE(MountTable::isNetworkFileSystem(QStringLiteral("fuse")));
}

// A disk of this computer, which no other computer can have mounted at the
// same time, is told from shares, cluster file systems and types not known.
TEST(MountTable, TellsDisksOfThisComputerFromShares)
{
    for (const char* type : { "ext4", "xfs", "btrfs", "hfsplus", "apfs", "exfat", "vfat", "msdos", "ntfs3", "fuseblk", "tmpfs" })
        EXPECT_TRUE(MountTable::isLocalFileSystem(QString::fromUtf8(type))) << type;
    for (const char* type : { "nfs", "nfs4", "cifs", "smb3", "smbfs", "afpfs", "fuse.sshfs", "9p", "ceph", "glusterfs", "gfs2",
                              "ocfs2", "lustre", "davfs", "fuse", "fuse.rclone", "overlay", "" })
        EXPECT_FALSE(MountTable::isLocalFileSystem(QString::fromUtf8(type))) << type;
    // What inotify cannot follow whole: others write there.
    for (const char* type : { "nfs", "nfs4", "cifs", "smb3", "afpfs", "9p", "ceph", "glusterfs", "fuse.glusterfs", "gfs2",
                              "virtiofs", "fuse", "fuse.sshfs", "fuse.bindfs", "fuse.rclone" })
        EXPECT_TRUE(MountTable::isWrittenElsewhere(QString::fromUtf8(type))) << type;
    for (const char* type : { "ext4", "xfs", "btrfs", "tmpfs", "exfat", "fuseblk", "fuse.apfs", "overlay", "" })
        EXPECT_FALSE(MountTable::isWrittenElsewhere(QString::fromUtf8(type))) << type;

    // A file's device finds its mount, whatever path the file was reached by.
    const MountTable table = MountTable::parse(sampleTable);
    const MountEntry* card = table.entryForDevice(8, 17);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->mountPoint, QStringLiteral("/run/media/ann/Card One"));
    ASSERT_NE(table.entryForDevice(0, 51), nullptr);
    EXPECT_EQ(table.entryForDevice(0, 51)->fsType, QStringLiteral("fuse.sshfs"));
    EXPECT_EQ(table.entryForDevice(8, 97), nullptr) << "only on malformed lines";
}

TEST(MountTable, FindsTheMountOfAPathByWholeComponents)
{
    const MountTable table = MountTable::parse(sampleTable);
    struct Case {
        const char* path;
        const char* mountPoint;
    } cases[] = {
        { "/mnt/disk1/a/b.fcpbundle", "/mnt/disk1" },
        { "/mnt/disk1", "/mnt/disk1" },
        { "/mnt/disk1/", "/mnt/disk1" },
        { "/mnt/disk10/x", "/mnt/disk10" },
        { "/mnt/disk100/x", "/" },
        { "/mnt/disk1/../disk10/x", "/mnt/disk10" },
        { "/mnt/disk1/inner\ttab\\back/f", "/mnt/disk1/inner\ttab\\back" },
        { "/run/media/ann/Card One/DCIM", "/run/media/ann/Card One" },
        { "/run/media/ann/Card", "/" }, // not inside "Card One"
        { "/media/ann/Gone/Lib.fcpbundle", "/" }, // disk not mounted: on the disk that holds the folder
        { "/dev/shm/x", "" },
        { "/sys/fs/cgroup/unified/x", "" },
        { "/home/ann/remote/Projects", "/home/ann/remote" },
        { "/", "/" },
        { "relative/path", "" },
        { "", "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(table.mountPointForPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.mountPoint))
            << c.path;

    // Two mounts at one point: the later one hides the earlier.
    EXPECT_EQ(table.entryForPath(QStringLiteral("/mnt/disk1/file"))->mountId, 60);
    EXPECT_EQ(table.entryForMountPoint(QStringLiteral("/mnt/disk1"))->mountId, 60);
    EXPECT_TRUE(table.isMounted(QStringLiteral("/mnt/disk10/")));
    EXPECT_FALSE(table.isMounted(QStringLiteral("/mnt/disk")));
    EXPECT_FALSE(table.isMounted(QStringLiteral("/media/ann/Gone")));
}

// A file system mounted at several places is known by one mount: the first
// visible one that shows its root, else the first; the others' paths map onto
// it where it shows them.
TEST(MountTable, AFileSystemMountedTwiceIsKnownByOneMount)
{
    const MountTable table = MountTable::parse(R"(27 1 254:0 / / rw - ext4 /dev/vda rw
30 27 7:0 /Projects /mnt/proj rw - ext4 /dev/loop0 rw
31 27 7:0 / /mnt/alpha rw - ext4 /dev/loop0 rw
32 27 7:0 / /mnt/alpha-ro ro - ext4 /dev/loop0 rw
33 27 7:0 / /run/bound rw - ext4 /dev/loop0 rw
40 27 7:1 /data /srv/a rw - ext4 /dev/loop1 rw
41 27 7:1 /data/x /srv/b rw - ext4 /dev/loop1 rw
42 27 7:1 /other /srv/c rw - ext4 /dev/loop1 rw
50 27 7:2 / /mnt/hidden rw - ext4 /dev/loop2 rw
51 27 7:3 / /mnt/twice rw - ext4 /dev/loop3 rw
52 27 7:2 / /mnt/seen rw - ext4 /dev/loop2 rw
53 27 0:40 / /mnt/hidden rw - tmpfs tmpfs rw
)");
    struct Case {
        const char* path;
        const char* primaryMount; // the mount the path's file system is known by
        const char* standsFor;    // the mount that stands for the path's mount
        const char* onPrimary;    // the path through the primary mount, empty when it does not show it
    } cases[] = {
        { "/mnt/alpha/Lib.fcpbundle", "/mnt/alpha", "/mnt/alpha", "/mnt/alpha/Lib.fcpbundle" },
        { "/mnt/alpha-ro/Lib.fcpbundle", "/mnt/alpha", "/mnt/alpha", "/mnt/alpha/Lib.fcpbundle" },
        { "/mnt/alpha-ro", "/mnt/alpha", "/mnt/alpha", "/mnt/alpha" },
        // A folder of the disk mounted on its own: the first mount, but it shows no root.
        { "/mnt/proj/Lib.fcpbundle", "/mnt/alpha", "/mnt/alpha", "/mnt/alpha/Projects/Lib.fcpbundle" },
        // No mount shows the root: the first stands for what it shows.
        { "/srv/b/f", "/srv/a", "/srv/a", "/srv/a/x/f" },
        { "/srv/c/f", "/srv/a", "/srv/c", "" },
        // A mount hidden by a later one at its place is no primary.
        { "/mnt/seen/f", "/mnt/seen", "/mnt/seen", "/mnt/seen/f" },
        { "/mnt/twice/f", "/mnt/twice", "/mnt/twice", "/mnt/twice/f" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const MountEntry* entry = table.entryForPath(QString::fromUtf8(c.path));
        ASSERT_TRUE(entry);
        ASSERT_TRUE(table.primaryEntry(*entry));
        EXPECT_EQ(table.primaryEntry(*entry)->mountPoint, QString::fromUtf8(c.primaryMount));
        EXPECT_EQ(table.standingFor(*entry).mountPoint, QString::fromUtf8(c.standsFor));
        EXPECT_EQ(table.pathOnPrimary(*entry, QString::fromUtf8(c.path)), QString::fromUtf8(c.onPrimary));
    }
    // A system mount of the disk is none of its mounts.
    const MountEntry* system = table.entryForPath(QStringLiteral("/run/bound/f"));
    ASSERT_TRUE(system);
    EXPECT_EQ(table.primaryEntry(*system), nullptr);
    EXPECT_EQ(&table.standingFor(*system), system);
    EXPECT_TRUE(table.pathOnPrimary(*system, QStringLiteral("/run/bound/f")).isEmpty());
}

TEST(MountTable, ReadsTheLiveTableAndSeesARealMount)
{
    Result<MountTable> live = MountTable::read();
    ASSERT_TRUE(live.ok()) << live.error().toStdString();
    EXPECT_EQ(live->mountPointForPath(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_FALSE(MountTable::read(QStringLiteral("/nonexistent/mountinfo")).ok());

    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    QTemporaryDir dir;
    const QString point = dir.filePath(QStringLiteral("Disk One\\x"));
    ASSERT_TRUE(QDir().mkpath(point));
    if (mount("tmpfs", point.toLocal8Bit(), "tmpfs", MS_RDONLY, "size=1m") != 0)
        GTEST_SKIP() << "tmpfs mount not permitted here";
    Result<MountTable> mounted = MountTable::read();
    umount(point.toLocal8Bit());
    ASSERT_TRUE(mounted.ok());
    const MountEntry* entry = mounted->entryForMountPoint(point);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->fsType, QStringLiteral("tmpfs"));
    EXPECT_TRUE(entry->readOnly);
    EXPECT_EQ(mounted->mountPointForPath(point + QStringLiteral("/Lib.fcpbundle")), point);

    // Unmounted, the empty folder is still there but is no mount point.
    Result<MountTable> after = MountTable::read();
    ASSERT_TRUE(after.ok());
    EXPECT_FALSE(after->isMounted(point));
    EXPECT_NE(after->mountPointForPath(point + QStringLiteral("/Lib.fcpbundle")), point);
}

// A pin keeps its thread's table for a run of look-ups; the table changed
// meanwhile is what the next look-up after it, and every other thread, sees.
TEST(MountTable, APinnedTableIsItsThreadsUntilThePinEnds)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    QTemporaryDir dir;
    const QString point = dir.filePath(QStringLiteral("Disk"));
    ASSERT_TRUE(QDir().mkpath(point));
    auto mountedNow = [&] { return MountTable::current()->isMounted(point); };
    auto mountedElsewhere = [&] {
        bool mounted = false;
        std::thread([&] { mounted = mountedNow(); }).join();
        return mounted;
    };
    {
        const MountTable::Pin pin;
        const auto pinned = MountTable::current();
        if (mount("tmpfs", point.toLocal8Bit(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "tmpfs mount not permitted here";
        {
            const MountTable::Pin inner;
            EXPECT_EQ(MountTable::current(), pinned);
        }
        EXPECT_EQ(MountTable::current(), pinned);
        EXPECT_FALSE(mountedNow());
        EXPECT_TRUE(mountedElsewhere());
    }
    EXPECT_TRUE(mountedNow());
    {
        const MountTable::Pin pin;
        EXPECT_TRUE(mountedNow());
        ASSERT_EQ(umount(point.toLocal8Bit()), 0);
        EXPECT_TRUE(mountedNow());
        EXPECT_FALSE(mountedElsewhere());
    }
    EXPECT_FALSE(mountedNow());
}

} // namespace
} // namespace qy::platform
