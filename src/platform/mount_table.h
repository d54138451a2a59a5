#pragma once

#include "platform/result.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

namespace qy::platform
{

// One line of /proc/self/mountinfo.
struct MountEntry {
    // The kernel hands a freed mount ID to the next mount: a disk unmounted
    // and another mounted in its place may share it, device number and all.
    // The 64-bit ID is never reused (0 where the kernel cannot tell it).
    int mountId = -1;
    quint64 uniqueMountId = 0;
    int parentId = -1;
    unsigned major = 0;
    unsigned minor = 0;
    QString root; // the folder of the file system seen at the mount point
    QString mountPoint;
    QString fsType; // with its subtype, e.g. "fuse.sshfs"
    QString source; // "/dev/sdb1", "server:/share"...
    QString mountOptions;
    QString superOptions;
    bool readOnly = false;
    // A pseudo or system file system (proc, cgroup, tmpfs under /run...):
    // never a volume of the user.
    bool system = false;
    bool network = false;

    bool operator==(const MountEntry&) const = default;
    // One mount, told apart from any later mount that got its mount ID.
    std::pair<quint64, int> identity() const { return { uniqueMountId, mountId }; }
};

// A snapshot of the mount table. Paths are compared component-wise, so
// "/mnt/disk10" is not inside "/mnt/disk1", and lexically: a path on a disk
// that is not mounted belongs to the mount that holds its empty mount-point
// folder (callers check the volume's identity, not the folder's existence).
class MountTable
{
public:
    static constexpr const char* defaultPath = "/proc/self/mountinfo";

    MountTable() = default;
    static Result<MountTable> read(const QString& mountInfoPath = QString::fromLatin1(defaultPath));
    // The process's mount table now, read again only after the kernel
    // flagged a change of it (a poll of /proc/self/mountinfo, no read).
    // Callable from any thread; the last table read when it cannot be read.
    static std::shared_ptr<const MountTable> current();
    // While one lives, current() answers on its thread the table it took:
    // work that looks up many paths at once (an event's scan) asks the kernel
    // once. Nests; a table changed meanwhile is seen by the next pin.
    class Pin
    {
    public:
        Pin();
        ~Pin();
        Pin(const Pin&) = delete;
        Pin& operator=(const Pin&) = delete;

    private:
        std::shared_ptr<const MountTable> m_outer;
    };
    // Malformed lines are skipped.
    static MountTable parse(const QByteArray& text);

    // Every mount, in the kernel's order (a later mount hides an earlier one
    // at the same point).
    const std::vector<MountEntry>& entries() const { return m_entries; }
    // The mounts that are volumes of the user (system mounts left out).
    std::vector<MountEntry> volumes() const;

    // The mount that holds the absolute path, system mounts included; null
    // for a relative or empty path.
    const MountEntry* entryForPath(const QString& path) const;
    // The mount point of the volume that holds the path; empty when the path
    // is relative or lies on a system mount.
    QString mountPointForPath(const QString& path) const;
    // A mount of the file system with that device number (a file's st_dev),
    // or null: the device tells the file system of a file whatever links its
    // path went through.
    const MountEntry* entryForDevice(unsigned major, unsigned minor) const;
    // The visible mount exactly at mountPoint, or null.
    const MountEntry* entryForMountPoint(const QString& mountPoint) const;
    // A file system mounted at several places (a bind mount, a disk mounted
    // twice) is one disk, known by one of its mounts: the first visible
    // volume mount of its device that shows its root, else the first. Null
    // for a system mount.
    const MountEntry* primaryEntry(const MountEntry& entry) const;
    // The mount through which the catalogue sees what the entry shows: the
    // primary mount of its file system when that shows all of it, else the
    // entry itself.
    const MountEntry& standingFor(const MountEntry& entry) const;
    // The path through the primary mount of what path (on entry) names, or
    // empty when the primary mount does not show it.
    QString pathOnPrimary(const MountEntry& entry, const QString& path) const;
    bool isMounted(const QString& mountPoint) const { return entryForMountPoint(mountPoint) != nullptr; }

    static bool isNetworkFileSystem(const QString& fsType);
    // A file system on a disk of this computer (ext4, XFS, Btrfs, HFS+, APFS,
    // exFAT, FAT, NTFS, tmpfs...) that no other computer can have mounted at
    // the same time. Not network nor cluster file systems, nor any type not
    // known here.
    static bool isLocalFileSystem(const QString& fsType);
    // A file system that others may write behind this mount's back: network
    // and cluster file systems, a virtual machine's folders shared by its
    // host, and FUSE file systems other than those of a disk here (a FUSE
    // daemon may serve any folder or remote store). inotify reports only the
    // writes made through this mount on this machine.
    static bool isWrittenElsewhere(const QString& fsType);
    static bool isSystemMount(const QString& fsType, const QString& mountPoint);
    // Whether path is mountPoint or lies below it, by whole components.
    static bool pathIsInside(const QString& path, const QString& mountPoint);

private:
    std::vector<MountEntry> m_entries;
};

} // namespace qy::platform

Q_DECLARE_METATYPE(qy::platform::MountEntry)
