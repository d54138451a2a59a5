#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace qy {

namespace platform {
struct DiskDescription;
} // namespace platform

// The identity of a volume, recognised again whatever its mount point: the
// text of a marker file ".QLRY-UUID" written at the volume's root and, on
// local disks, the disk's own identifier behind it. Identities are cached per
// mount (mount point and mount id, so another disk mounted at the same place
// is read afresh). Safe to call from any thread.
class VolumeIdentity {
public:
    static constexpr const char* MarkerFileName = ".QLRY-UUID";
    static constexpr const char* MarkerPrefix = "QLRY2/";
    static constexpr const char* AmbiguousPrefix = "QLRY2/AMB/";

    // New marker text: "QLRY2/" and a new upper-case UUID.
    static QString generateCustomIdentifier();
    // The volume UUID, else the media UUID, else the digest of the description.
    static QString diskIdentifierFromDiskDescription(const platform::DiskDescription& description);
    // The mount point of the volume holding the path, or empty when the path
    // cannot be on a mounted volume (see volumeIdentifierFromPath).
    static QString mountPointFromPath(const QString& path);

    // Writes a new marker at the root of the path's volume; nothing on a
    // read-only volume or when the write fails.
    static std::optional<QString> createIdentifierForPath(const QString& path);
    // The identity of the path's volume; nothing when its volume is not
    // mounted: a path that does not exist below an empty folder is taken as
    // lying on an unmounted disk, not on the disk holding that folder.
    static std::optional<QString> volumeIdentifierFromPath(const QString& path, bool forceCreation = false);
    // The mount point and identity of the path's volume, read at once (the
    // mount table and the disk are looked at once); nothing as above.
    struct MountedVolume {
        QString mountPoint;
        QString identifier;
    };
    static std::optional<MountedVolume> mountedVolumeOfPath(const QString& path, bool forceCreation = false);
    static std::optional<QString> forceRecreationOfVolumeIdentifierFromPath(const QString& path);
    // The mount point and identity (not forcing) of every mounted volume,
    // reading the mount table once; a file system mounted at several places
    // is listed once, at its primary mount.
    static std::vector<std::pair<QString, QString>> mountedVolumeIdentities();

    // Gives the volume at mountPoint a new identity when another mounted
    // volume answers the same one (a block copy of a disk); answers the
    // identity the volume ends up with.
    static QString repairDuplicateIdentity(const QString& mountPoint, const QString& identifier);

    // Drops the cached identity of a mount point (at unmount).
    static void forgetMountPoint(const QString& mountPoint);
    // Removes the markers of every mounted volume and empties the cache.
    static void resetIdentifiers();
    // Lists the mounted volumes and their identities in the log at verbose level.
    static void logVolumes();

    // The name of a volume as a file manager shows it.
    static QString displayName(const QString& mountPoint);
    // The name the Sources list gives the volume: its file system's label,
    // else displayName. The second form reads the disk's description.
    static QString labelOrName(const QString& mountPoint, const std::optional<platform::DiskDescription>& description);
    static QString labelOrName(const QString& mountPoint);
    static std::optional<QString> readMarker(const QString& mountPoint);
};

} // namespace qy
