#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace qy::platform
{

struct MountEntry;

// What the system knows of the disk behind a mount: the file system's UUID,
// label and type (libblkid, or udev's /dev/disk/by-* links when the device
// cannot be read without privileges), the device's vendor, model, bus and
// size (/sys/class/block), and whether it is removable, a disk image (a loop
// device; its backing file) or a network share.
struct DiskDescription {
    QString devicePath; // "/dev/sdb1"; empty for a network share
    QString volumeUuid; // the file system's UUID
    QString mediaUuid; // the partition's UUID
    QString volumeName; // the file system's label
    QString mediaName; // the partition's name
    QString volumeKind; // the file-system type: "ext4", "vfat", "nfs4"...
    QString deviceVendor;
    QString deviceModel; // "Disk Image" for a loop device
    QString deviceProtocol; // "USB", "SATA", "NVMe", "SCSI", "MMC", "Virtio", "Virtual"
    quint64 mediaSize = 0; // bytes
    bool network = false;
    bool removable = false; // the removable flag of the device, or a USB or loop device
    bool rotational = false; // a spinning disk: reads in parallel make its head seek
    bool diskImage = false;
    QString diskImagePath; // a loop device's backing file

    // For a mount on a block device or a network share; none for the others
    // (tmpfs, a fuse file system without device...). Reads the device and
    // sysfs: call it off the main thread.
    static std::optional<DiskDescription> forMount(const MountEntry& entry);
    // The same for the mount at mountPoint in the current mount table.
    static std::optional<DiskDescription> forMountPoint(const QString& mountPoint);

    // The MD5 digest, as 32 upper-case hexadecimal digits, of the UTF-8 texts
    // of volumeKind, deviceVendor, deviceModel, deviceProtocol and mediaSize
    // (decimal), in that order with no separators; absent values add nothing.
    // It names a disk that has no UUID.
    QString fallbackIdentifier() const;
};

// The tags ("UUID", "LABEL", "PARTUUID", "PARTLABEL") of the udev links in
// linksRoot ("by-uuid", "by-label"...) that lead to deviceNode.
QMap<QString, QString> diskLinkTags(
    const QString& deviceNode, const QString& linksRoot = QStringLiteral("/dev/disk"));

} // namespace qy::platform
