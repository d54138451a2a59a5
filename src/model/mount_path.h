#pragma once

#include <QString>

#include <optional>

namespace qy {

// Paths of catalogue items relative to their volume's mount point. On the
// start-up disk (mounted at "/") an item keeps its absolute path; on any other
// volume the mount point is cut off and the rest begins with "/".
class MountPath {
public:
    // The path below the mount point, or nothing when the path does not lie at
    // or below it (whole components compared: "/mnt/disk10" is not below
    // "/mnt/disk1").
    static std::optional<QString> relativeToMountPoint(const QString& path, const QString& mountPoint);

    // The absolute path of an item from its volume's mount point; empty when
    // either part is empty.
    static QString join(const QString& mountPoint, const QString& pathFromMountPoint);
};

} // namespace qy
