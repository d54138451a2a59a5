/*
 * Parses the kernel's mountinfo text into entries and answers which mount holds a path, a device
 * or a mount point. read() parses a file and, for the process's own table, adds 64-bit mount IDs;
 * current() shares one such snapshot between threads and replaces it when the kernel flags a
 * change. Lookups such as entryForPath() return pointers into the table, so the caller must keep
 * the table alive while using them. Entries are classed as system or network while they are
 * parsed, and the volume lookups rely on the system flag.
 */
#include "platform/mount_table.h"
#include "platform/path_bytes.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qy::platform
{
namespace
{

// mountinfo writes space, tab, newline and backslash as \ooo.
QString unescape(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        // Each escape is consumed whole, so a decoded backslash does not start another: "a\134040"
        // becomes "a\040", not "a" and a space.
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            const bool ok
                = std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '7'; });
            if (ok) {
                out.append(char(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return platform::pathString(out);
}

bool hasOption(const QString& options, const QString& option)
{
    // Whole options are compared: "errors=remount-ro" does not count as "ro".
    return options.split(QLatin1Char(',')).contains(option);
}

bool parseLine(const QByteArray& line, MountEntry& entry)
{
    const QList<QByteArray> fields = line.split(' ');
    // Six fixed fields come first and optional ones may follow, so the "-" is looked for from
    // index 6 on. In "36 25 8:17 / /mnt/a rw shared:5 - ext4 /dev/sdb1 rw" it is at 7, with the
    // type at 8 and the source at 9.
    const qsizetype separator = fields.indexOf(QByteArray("-"), 6);
    if (separator < 6 || separator + 2 >= fields.size())
        return false;
    bool idOk = false, parentOk = false, majorOk = false, minorOk = false;
    entry.mountId = fields[0].toInt(&idOk);
    entry.parentId = fields[1].toInt(&parentOk);
    const QList<QByteArray> device = fields[2].split(':');
    if (device.size() != 2)
        return false;
    entry.major = device[0].toUInt(&majorOk);
    entry.minor = device[1].toUInt(&minorOk);
    if (!idOk || !parentOk || !majorOk || !minorOk)
        return false;
    entry.root = unescape(fields[3]);
    entry.mountPoint = unescape(fields[4]);
    if (!entry.mountPoint.startsWith(QLatin1Char('/')))
        return false;
    entry.mountOptions = QString::fromLatin1(fields[5]);
    entry.fsType = unescape(fields[separator + 1]);
    entry.source = unescape(fields[separator + 2]);
    entry.superOptions
        = separator + 3 < fields.size() ? QString::fromLatin1(fields[separator + 3]) : QString();
    const QString ro = QStringLiteral("ro");
    entry.readOnly = hasOption(entry.mountOptions, ro) || hasOption(entry.superOptions, ro);
    entry.system = MountTable::isSystemMount(entry.fsType, entry.mountPoint);
    entry.network = MountTable::isNetworkFileSystem(entry.fsType);
    return true;
}

// The kernel's listmount() and statmount() (Linux 6.8), declared here for
// older headers.
constexpr long ListMountCall = 458;
constexpr long StatMountCall = 457;
constexpr quint64 ListFromRoot = ~quint64(0);
constexpr quint64 StatMountBasicMask = 0x1 | 0x2; // the super block's and the mount's basics

// The layout must match the kernel's byte for byte. size tells the kernel which form of the
// request it gets; param is the last ID already listed for listmount() and the mask of wanted
// fields for statmount().
struct MountIdRequest {
    quint32 size;
    quint32 spare;
    quint64 mountId;
    quint64 param;
};

// The leading part of the kernel's larger reply; mask tells which groups of fields were filled in.
// oldMountId is the number that mountinfo prints, mountId the 64-bit one.
struct StatMountBasic {
    quint32 size;
    quint32 options;
    quint64 mask;
    quint32 deviceMajor;
    quint32 deviceMinor;
    quint64 magic;
    quint32 flags;
    quint32 fsType;
    quint64 mountId;
    quint64 parentId;
    quint32 oldMountId;
    quint32 oldParentId;
};

// Gives each entry its 64-bit mount ID; entries stay at 0 on a kernel without
// these calls, or when the mount changed while it was asked.
void addUniqueMountIds(std::vector<MountEntry>& entries)
{
    std::vector<quint64> ids(256);
    MountIdRequest request { sizeof(MountIdRequest), 0, ListFromRoot, 0 };
    std::vector<quint64> all;
    // With 600 mounts the calls return 256, 256 and 88, and the short count ends the loop. With
    // exactly 256, a second call returns 0.
    for (;;) {
        const long count = ::syscall(ListMountCall, &request, ids.data(), ids.size(), 0);
        if (count <= 0)
            break;
        all.insert(all.end(), ids.begin(), ids.begin() + count);
        if (size_t(count) < ids.size())
            break;
        request.param = ids[size_t(count) - 1];
    }
    QHash<int, std::pair<quint64, std::pair<unsigned, unsigned>>> byOldId;
    alignas(8) char buffer[1024];
    for (const quint64 id : all) {
        MountIdRequest statRequest { sizeof(MountIdRequest), 0, id, StatMountBasicMask };
        if (::syscall(StatMountCall, &statRequest, buffer, sizeof buffer, 0) != 0)
            continue;
        StatMountBasic basic;
        std::memcpy(&basic, buffer, sizeof basic);
        if ((basic.mask & StatMountBasicMask) == StatMountBasicMask)
            byOldId.insert(int(basic.oldMountId), { basic.mountId, { basic.deviceMajor, basic.deviceMinor } });
    }
    for (MountEntry& entry : entries) {
        const auto found = byOldId.constFind(entry.mountId);
        // The text and these calls are read at different moments. If the old ID went to another
        // device in between, the numbers differ and the 64-bit ID is left at 0.
        if (found != byOldId.constEnd() && found->second == std::pair { entry.major, entry.minor })
            entry.uniqueMountId = found->first;
    }
}

// Cleaned as text, without following links: "/mnt/a/../b/" becomes "/mnt/b". The lookups treat the
// empty result for a relative path as no match.
QString normalized(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return {};
    return QDir::cleanPath(path);
}

} // namespace

Result<MountTable> MountTable::read(const QString& mountInfoPath)
{
    QFile file(mountInfoPath);
    if (!file.open(QIODevice::ReadOnly))
        return Result<MountTable>::failure(
            QStringLiteral("Cannot read the mount table %1: %2").arg(mountInfoPath, file.errorString()));
    // A procfs file has no size: read until the end.
    MountTable table = parse(file.readAll());
    // The calls describe the mounts of this process, so their IDs are not put on entries from
    // another file.
    if (mountInfoPath == QLatin1String(defaultPath))
        addUniqueMountIds(table.m_entries);
    return table;
}

namespace {

thread_local std::shared_ptr<const MountTable> tPinned;

} // namespace

MountTable::Pin::Pin()
    : m_outer(tPinned)
{
    // An inner pin takes over the outer one's table, so the answer stays the same through nested
    // work. Pins must end in the reverse order of their making, on the thread that made them, as
    // each puts back what it found.
    tPinned = m_outer ? m_outer : current();
}

MountTable::Pin::~Pin()
{
    tPinned = std::move(m_outer);
}

std::shared_ptr<const MountTable> MountTable::current()
{
    if (tPinned)
        return tPinned;
    // Never destroyed: threads may still ask at exit.
    static auto* mutex = new std::mutex;
    static int watched = -1;
    static auto* shared = new std::shared_ptr<const MountTable>;
    std::shared_ptr<const MountTable>& last = *shared;
    // The lock spans poll and read: the poll that sees the flag also clears it, so a second thread
    // polling before the new table is stored would be told that nothing changed and get the old
    // one.
    std::lock_guard lock(*mutex);
    // Opened before the first read, so that a change during that read is still flagged afterwards.
    // While opening fails, each call reads the table and tries again to open.
    if (watched < 0)
        watched = ::open(defaultPath, O_RDONLY | O_CLOEXEC);
    bool changed = !last || watched < 0;
    if (!changed) {
        // The kernel flags the descriptor once after each change of the table.
        pollfd poll { watched, POLLPRI, 0 };
        changed = ::poll(&poll, 1, 0) > 0 && (poll.revents & (POLLPRI | POLLERR));
    }
    if (changed) {
        // A new object replaces the old one, so snapshots already handed out keep their contents.
        // If the very first read fails, an empty table is stored, so the result is never null.
        if (Result<MountTable> table = read())
            last = std::make_shared<const MountTable>(std::move(table).value());
        else if (!last)
            last = std::make_shared<const MountTable>();
    }
    return last;
}

MountTable MountTable::parse(const QByteArray& text)
{
    MountTable table;
    for (const QByteArray& line : text.split('\n')) {
        MountEntry entry;
        if (!line.isEmpty() && parseLine(line, entry))
            table.m_entries.push_back(std::move(entry));
    }
    return table;
}

std::vector<MountEntry> MountTable::volumes() const
{
    std::vector<MountEntry> result;
    std::copy_if(m_entries.begin(), m_entries.end(), std::back_inserter(result),
        [](const MountEntry& e) { return !e.system; });
    return result;
}

const MountEntry* MountTable::entryForPath(const QString& path) const
{
    const QString clean = normalized(path);
    if (clean.isEmpty())
        return nullptr;
    const MountEntry* best = nullptr;
    // The longest mount point that contains the path wins: for "/mnt/disk/a" that is "/mnt/disk"
    // before "/".
    for (const MountEntry& entry : m_entries) {
        // ">=": of two mounts at one point the later one is the visible one.
        if (pathIsInside(clean, entry.mountPoint)
            && (!best || entry.mountPoint.size() >= best->mountPoint.size()))
            best = &entry;
    }
    return best;
}

QString MountTable::mountPointForPath(const QString& path) const
{
    const MountEntry* entry = entryForPath(path);
    // With proc mounted, a path under "/proc" gives an empty string and not "/", though "/"
    // contains it as well.
    return entry && !entry->system ? entry->mountPoint : QString();
}

const MountEntry* MountTable::entryForDevice(unsigned major, unsigned minor) const
{
    const MountEntry* found = nullptr;
    for (const MountEntry& entry : m_entries) {
        if (entry.major == major && entry.minor == minor)
            found = &entry;
    }
    return found;
}

const MountEntry* MountTable::entryForMountPoint(const QString& mountPoint) const
{
    const QString clean = normalized(mountPoint);
    const MountEntry* found = nullptr;
    for (const MountEntry& entry : m_entries) {
        // The last match is the visible mount. An empty clean matches nothing, since parseLine()
        // refuses mount points without a leading slash.
        if (entry.mountPoint == clean)
            found = &entry;
    }
    return found;
}

const MountEntry* MountTable::primaryEntry(const MountEntry& entry) const
{
    if (entry.system)
        return nullptr;
    const MountEntry* first = nullptr;
    for (const MountEntry& candidate : m_entries) {
        // The last condition drops a mount that a later one at the same point hides.
        if (candidate.system || candidate.major != entry.major || candidate.minor != entry.minor
            || entryForMountPoint(candidate.mountPoint) != &candidate)
            continue;
        // A device at "/mnt/a" with root "/sub" and then at "/mnt/b" with root "/" gives "/mnt/b";
        // had neither shown the root, "/mnt/a" would stand.
        if (candidate.root == QLatin1String("/"))
            return &candidate;
        if (!first)
            first = &candidate;
    }
    // When no mount qualifies the argument itself is returned, so the pointer may live no longer
    // than the caller's entry.
    return first ? first : &entry;
}

const MountEntry& MountTable::standingFor(const MountEntry& entry) const
{
    const MountEntry* primary = primaryEntry(entry);
    // The comparison by value covers entries copied out by volumes(). The roots decide the rest:
    // an entry showing "/photos" gives way to a primary showing "/", but not to one showing
    // "/music".
    if (!primary || primary == &entry || *primary == entry || !pathIsInside(entry.root, primary->root))
        return entry;
    return *primary;
}

QString MountTable::pathOnPrimary(const MountEntry& entry, const QString& path) const
{
    const QString clean = normalized(path);
    const MountEntry* primary = primaryEntry(entry);
    if (clean.isEmpty() || !primary || !pathIsInside(clean, entry.mountPoint))
        return {};
    // Where the path lies in the file system, then where the primary mount shows that.
    const QString below = entry.mountPoint == QLatin1String("/") ? clean : clean.mid(entry.mountPoint.size());
    // With the entry at "/srv/pics" showing "/photos" and the primary at "/mnt/disk" showing "/",
    // the path "/srv/pics/a.jpg" is "/a.jpg" below the mount, "/photos/a.jpg" in the file system
    // and "/mnt/disk/photos/a.jpg" in the end. cleanPath removes the doubled slashes of the joins.
    const QString inFileSystem = QDir::cleanPath(entry.root + QLatin1Char('/') + below);
    if (!pathIsInside(inFileSystem, primary->root))
        return {};
    const QString rest = primary->root == QLatin1String("/") ? inFileSystem : inFileSystem.mid(primary->root.size());
    return QDir::cleanPath(primary->mountPoint + QLatin1Char('/') + rest);
}

bool MountTable::pathIsInside(const QString& path, const QString& mountPoint)
{
    // The root ends in a slash itself, so the test below would look one character too far: in "/a"
    // it would find "a" at index 1. Other mount points must come without a trailing slash for the
    // same reason.
    if (mountPoint == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path.startsWith(mountPoint)
        && (path.size() == mountPoint.size() || path.at(mountPoint.size()) == QLatin1Char('/'));
}

bool MountTable::isNetworkFileSystem(const QString& fsType)
{
    static const std::set<QString> types = {
        QStringLiteral("9p"),
        QStringLiteral("afs"),
        QStringLiteral("ceph"),
        QStringLiteral("cifs"),
        QStringLiteral("coda"),
        QStringLiteral("davfs"),
        QStringLiteral("fuse.davfs"),
        QStringLiteral("fuse.davfs2"),
        QStringLiteral("fuse.glusterfs"),
        QStringLiteral("fuse.rclone"),
        QStringLiteral("fuse.s3fs"),
        QStringLiteral("fuse.sshfs"),
        QStringLiteral("glusterfs"),
        QStringLiteral("lustre"),
        QStringLiteral("ncpfs"),
        QStringLiteral("nfs"),
        QStringLiteral("nfs4"),
        QStringLiteral("smb3"),
        QStringLiteral("smbfs"),
        QStringLiteral("sshfs"),
    };
    return types.count(fsType) > 0;
}

bool MountTable::isLocalFileSystem(const QString& fsType)
{
    // A FUSE file system on a block device (fuseblk: ntfs-3g, exfat-fuse) is
    // on a disk here; other FUSE types are told by their name.
    static const std::set<QString> types = {
        QStringLiteral("apfs"),
        QStringLiteral("bcachefs"),
        QStringLiteral("btrfs"),
        QStringLiteral("exfat"),
        QStringLiteral("ext2"),
        QStringLiteral("ext3"),
        QStringLiteral("ext4"),
        QStringLiteral("f2fs"),
        QStringLiteral("fat"),
        QStringLiteral("fuse.apfs"),
        QStringLiteral("fuse.apfs-fuse"),
        QStringLiteral("fuseblk"),
        QStringLiteral("hfs"),
        QStringLiteral("hfsplus"),
        QStringLiteral("iso9660"),
        QStringLiteral("jfs"),
        QStringLiteral("msdos"),
        QStringLiteral("nilfs2"),
        QStringLiteral("ntfs"),
        QStringLiteral("ntfs3"),
        QStringLiteral("ramfs"),
        QStringLiteral("reiserfs"),
        QStringLiteral("tmpfs"),
        QStringLiteral("udf"),
        QStringLiteral("vfat"),
        QStringLiteral("xfs"),
        QStringLiteral("zfs"),
    };
    return types.count(fsType) > 0;
}

bool MountTable::isWrittenElsewhere(const QString& fsType)
{
    static const std::set<QString> shared = {
        QStringLiteral("afpfs"),
        QStringLiteral("beegfs"),
        QStringLiteral("gfs2"),
        QStringLiteral("gpfs"),
        QStringLiteral("ocfs2"),
        QStringLiteral("orangefs"),
        QStringLiteral("vboxsf"),
        QStringLiteral("virtiofs"),
        QStringLiteral("vmhgfs"),
    };
    if (isNetworkFileSystem(fsType) || shared.count(fsType))
        return true;
    // A FUSE type such as "fuse.foo" counts as written elsewhere unless listed as local, but an
    // unknown type outside FUSE gives false both here and in isLocalFileSystem().
    return (fsType == QLatin1String("fuse") || fsType.startsWith(QLatin1String("fuse."))) && !isLocalFileSystem(fsType);
}

bool MountTable::isSystemMount(const QString& fsType, const QString& mountPoint)
{
    // The start-up disk is a volume whatever it is made of (overlay in a
    // container, tmpfs on a live system).
    if (mountPoint == QLatin1String("/"))
        return false;
    // These types are system mounts wherever else they are, even below "/run/media", as this test
    // comes before that exception.
    static const std::set<QString> pseudo = {
        QStringLiteral("autofs"),
        QStringLiteral("binfmt_misc"),
        QStringLiteral("bpf"),
        QStringLiteral("cgroup"),
        QStringLiteral("cgroup2"),
        QStringLiteral("configfs"),
        QStringLiteral("debugfs"),
        QStringLiteral("devpts"),
        QStringLiteral("devtmpfs"),
        QStringLiteral("efivarfs"),
        QStringLiteral("fuse.gvfsd-fuse"),
        QStringLiteral("fuse.lxcfs"),
        QStringLiteral("fuse.portal"),
        QStringLiteral("fusectl"),
        QStringLiteral("hugetlbfs"),
        QStringLiteral("mqueue"),
        QStringLiteral("nfsd"),
        QStringLiteral("nsfs"),
        QStringLiteral("overlay"),
        QStringLiteral("proc"),
        QStringLiteral("pstore"),
        QStringLiteral("rpc_pipefs"),
        QStringLiteral("securityfs"),
        QStringLiteral("selinuxfs"),
        QStringLiteral("squashfs"),
        QStringLiteral("sysfs"),
        QStringLiteral("tracefs"),
    };
    if (pseudo.count(fsType))
        return true;
    // Whatever is mounted in the system's own folders (tmpfs under /run, the
    // EFI partition under /boot...) is not a user volume; removable disks
    // mounted under /run/media are.
    if (pathIsInside(mountPoint, QStringLiteral("/run/media")))
        return false;
    // A tmpfs at "/run/user/1000" is a system mount by its place, while one at "/mnt/ram" stays a
    // volume.
    for (const char* folder : { "/proc", "/sys", "/dev", "/run", "/boot" }) {
        if (pathIsInside(mountPoint, QString::fromLatin1(folder)))
            return true;
    }
    return false;
}

} // namespace qy::platform
