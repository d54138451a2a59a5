/*
 * Gathers what is known of the disk behind a mount from the mount entry, sysfs, libblkid and
 * udev's links. forMount answers a network share from its entry alone; otherwise blockDeviceOf
 * finds the device's sysfs folders, readSysfs fills in the hardware facts and probe reads the tags
 * from the device. If the probe fails, diskLinkTags supplies the UUIDs and names instead. The
 * mount's own type is used last, when no other source gave one.
 */
#include "platform/disk_description.h"

#include "platform/mount_table.h"
#include "platform/path_bytes.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <blkid/blkid.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace qy::platform
{
namespace
{

// A missing or unreadable file gives an empty string, which callers turn into 0, false or an
// absent value. Trimming removes the final newline and the padding around vendor and model names.
QString readSysFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(4096)).trimmed();
}

// udev writes unsafe bytes of link names as "\xHH".
QString decodeLinkName(const QString& name)
{
    const QByteArray raw = platform::pathBytes(name);
    // Decoded as bytes first, since one character may span several escapes: "\xc3\xa9" becomes two
    // bytes, and only together are they "é". An escape without valid hex digits is copied as it
    // stands.
    QByteArray out;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        bool ok = false;
        if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] == 'x') {
            const int byte = raw.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(char(byte));
                i += 3;
                continue;
            }
        }
        out.append(raw[i]);
    }
    return QString::fromUtf8(out);
}

struct BlockDevice {
    QString node; // /dev/<name>
    QString sysDir; // the device's folder in /sys/devices
    QString diskDir; // the whole disk's folder (itself when not a partition)
};

std::optional<BlockDevice> blockDeviceOf(const MountEntry& entry)
{
    unsigned major = entry.major;
    unsigned minor = entry.minor;
    // A btrfs mount reports an anonymous device number; its source names the
    // real device.
    if (entry.source.startsWith(QLatin1String("/dev/"))) {
        struct stat st;
        if (::stat(platform::pathBytes(entry.source).constData(), &st) == 0 && S_ISBLK(st.st_mode)) {
            major = ::major(st.st_rdev);
            minor = ::minor(st.st_rdev);
        }
    }
    // Major 0 marks a mount with no real device behind it, such as tmpfs.
    if (major == 0)
        return std::nullopt;
    // The link, for instance /sys/dev/block/8:17, resolves to the device's real folder; the path
    // is empty when the kernel has no such device.
    const QString sysDir
        = QFileInfo(QStringLiteral("/sys/dev/block/%1:%2").arg(major).arg(minor)).canonicalFilePath();
    if (sysDir.isEmpty())
        return std::nullopt;
    BlockDevice device;
    device.sysDir = sysDir;
    device.node = QStringLiteral("/dev/") + QFileInfo(sysDir).fileName();
    // A partition's folder lies inside its disk's and holds a "partition" file: .../block/sdb/sdb1
    // gives .../block/sdb.
    device.diskDir
        = QFileInfo::exists(sysDir + QStringLiteral("/partition")) ? QFileInfo(sysDir).path() : sysDir;
    return device;
}

QString protocolOf(const QString& diskDir)
{
    // The first match wins, so the order matters. USB and SATA disks usually have a "/host" folder
    // in their path too, so SCSI comes last, and an NVMe path below /devices/virtual/ is still
    // NVMe.
    static const std::pair<const char*, const char*> buses[] = {
        { "/usb", "USB" },
        { "/nvme", "NVMe" },
        { "/ata", "SATA" },
        { "/mmc", "MMC" },
        { "/virtio", "Virtio" },
        { "/devices/virtual/", "Virtual" },
        { "/host", "SCSI" },
    };
    for (const auto& [marker, name] : buses) {
        if (diskDir.contains(QLatin1String(marker)))
            return QString::fromLatin1(name);
    }
    return {};
}

void readSysfs(const BlockDevice& device, DiskDescription& d)
{
    d.deviceVendor = readSysFile(device.diskDir + QStringLiteral("/device/vendor"));
    d.deviceModel = readSysFile(device.diskDir + QStringLiteral("/device/model"));
    d.deviceProtocol = protocolOf(device.diskDir);
    // sysfs counts in units of 512 bytes whatever the device's own sector size: 2048 gives 1048576
    // bytes. Read from sysDir, so a partition reports its own size, not the disk's.
    d.mediaSize = readSysFile(device.sysDir + QStringLiteral("/size")).toULongLong() * 512;
    // Only loop devices have this file, so a path found here is what marks a disk image.
    d.diskImagePath = readSysFile(device.diskDir + QStringLiteral("/loop/backing_file"));
    d.diskImage = !d.diskImagePath.isEmpty();
    if (d.diskImage && d.deviceModel.isEmpty())
        d.deviceModel = QStringLiteral("Disk Image");
    d.rotational = readSysFile(device.diskDir + QStringLiteral("/queue/rotational")) == QLatin1String("1");
    // Needs diskImage and deviceProtocol set above: USB hard disks commonly report 0 in this file.
    d.removable = readSysFile(device.diskDir + QStringLiteral("/removable")) == QLatin1String("1")
        || d.diskImage || d.deviceProtocol == QLatin1String("USB");
}

// Reads the file system's and partition's tags from the device itself; needs
// read access to it (root, or the "disk" group).
bool probe(const QString& node, DiskDescription& d)
{
    blkid_probe pr = blkid_new_probe_from_filename(platform::pathBytes(node).constData());
    if (!pr)
        return false;
    blkid_probe_enable_superblocks(pr, 1);
    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
    blkid_probe_enable_partitions(pr, 1);
    blkid_probe_set_partitions_flags(pr, BLKID_PARTS_ENTRY_DETAILS);
    // Anything but 0 counts as failure, including no signature found or several conflicting ones;
    // d is then left untouched for the caller to fill from the links.
    const bool found = blkid_do_safeprobe(pr) == 0;
    if (found) {
        // The text found belongs to the probe, so it is copied into a QString before
        // blkid_free_probe. A tag the device lacks gives an empty string.
        auto value = [pr](const char* name) {
            const char* data = nullptr;
            return blkid_probe_lookup_value(pr, name, &data, nullptr) == 0 && data ? QString::fromUtf8(data)
                                                                                   : QString();
        };
        d.volumeUuid = value("UUID");
        d.volumeName = value("LABEL");
        d.volumeKind = value("TYPE");
        d.mediaUuid = value("PART_ENTRY_UUID");
        d.mediaName = value("PART_ENTRY_NAME");
    }
    blkid_free_probe(pr);
    return found;
}

void fillEmpty(QString& field, const QString& value)
{
    if (field.isEmpty())
        field = value;
}

} // namespace

QMap<QString, QString> diskLinkTags(const QString& deviceNode, const QString& linksRoot)
{
    static const std::pair<const char*, const char*> kinds[] = {
        { "by-uuid", "UUID" },
        { "by-label", "LABEL" },
        { "by-partuuid", "PARTUUID" },
        { "by-partlabel", "PARTLABEL" },
    };
    QMap<QString, QString> tags;
    // Both ends are compared as canonical paths, so deviceNode may itself be a link.
    const QString target = canonicalPath(deviceNode);
    if (target.isEmpty())
        return tags;
    for (const auto& [folder, tag] : kinds) {
        // Listed as bytes: a link's name is a label, which need not be UTF-8.
        const QString dir = linksRoot + QLatin1Char('/') + QLatin1String(folder);
        const Result<QStringList> names = folderEntries(dir);
        // A folder that cannot be listed counts as having no links; udev makes by-label, for one,
        // only when some device has a label.
        for (const QString& name : names ? *names : QStringList()) {
            const QString link = dir + QLatin1Char('/') + name;
            struct stat st;
            // If several links of one kind lead to the device, the last one listed replaces the
            // others.
            if (::lstat(pathBytes(link).constData(), &st) == 0 && S_ISLNK(st.st_mode) && canonicalPath(link) == target)
                tags.insert(QString::fromLatin1(tag), decodeLinkName(name));
        }
    }
    return tags;
}

std::optional<DiskDescription> DiskDescription::forMount(const MountEntry& entry)
{
    DiskDescription d;
    if (entry.network) {
        d.network = true;
        d.volumeKind = entry.fsType;
        return d;
    }
    const std::optional<BlockDevice> device = blockDeviceOf(entry);
    if (!device)
        return std::nullopt;
    d.devicePath = device->node;
    readSysfs(*device, d);
    if (!probe(device->node, d)) {
        const QMap<QString, QString> tags = diskLinkTags(device->node);
        d.volumeUuid = tags.value(QStringLiteral("UUID"));
        d.volumeName = tags.value(QStringLiteral("LABEL"));
        d.mediaUuid = tags.value(QStringLiteral("PARTUUID"));
        d.mediaName = tags.value(QStringLiteral("PARTLABEL"));
    }
    // The probed type takes precedence: an NTFS volume mounted through FUSE may be listed as
    // "fuseblk" while the probe says "ntfs". The links carry no type, so after a failed probe this
    // is the only source.
    fillEmpty(d.volumeKind, entry.fsType);
    return d;
}

std::optional<DiskDescription> DiskDescription::forMountPoint(const QString& mountPoint)
{
    // The shared pointer keeps the table alive while entry, which points into it, is in use.
    const std::shared_ptr<const MountTable> table = MountTable::current();
    const MountEntry* entry = table->entryForMountPoint(mountPoint);
    return entry ? forMount(*entry) : std::nullopt;
}

QString DiskDescription::fallbackIdentifier() const
{
    QByteArray fields
        = volumeKind.toUtf8() + deviceVendor.toUtf8() + deviceModel.toUtf8() + deviceProtocol.toUtf8();
    // An unknown size is 0 and adds nothing, not the digit "0".
    if (mediaSize > 0)
        fields += QByteArray::number(mediaSize);
    return QString::fromLatin1(QCryptographicHash::hash(fields, QCryptographicHash::Md5).toHex().toUpper());
}

} // namespace qy::platform
