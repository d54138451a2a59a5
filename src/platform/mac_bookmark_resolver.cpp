/*
 * Finds where the target of a macOS bookmark lies among the volumes mounted now. The caller's own
 * mount comes first, then the other volumes; the target's path is joined to each mount point, and
 * the first volume that has the path and passes the identity test gives the answer. Identity goes
 * by UUID when both sides have a full one, by name otherwise.
 */
#include "platform/mac_bookmark_resolver.h"

#include "platform/disk_description.h"
#include "platform/mount_table.h"
#include "platform/path_bytes.h"

#include <QFileInfo>
#include <QUuid>

#include <vector>

namespace qy::platform {
namespace {

// A UUID in the 8-4-4-4-12 form macOS writes; the short serial numbers of
// FAT and exFAT, and the 64-bit identifiers Linux gives HFS+, are not.
bool isFullUuid(const QString& text)
{
    return !QUuid::fromString(text).isNull();
}

QString joined(const QString& mountPoint, const QString& pathBelowVolume)
{
    // Without these two cases the volume's own root would get a trailing slash, and a volume
    // mounted at "/" would give paths beginning with two.
    if (pathBelowVolume == QLatin1String("/"))
        return mountPoint;
    if (mountPoint == QLatin1String("/"))
        return pathBelowVolume;
    return mountPoint + pathBelowVolume;
}

bool isBookmarkedVolume(const MacBookmark& bookmark, const MountEntry& entry)
{
    const std::optional<DiskDescription> description = DiskDescription::forMount(entry);
    const QString uuid = description ? description->volumeUuid : QString();
    QString name = description ? description->volumeName : QString();
    // An unlabelled volume at "/" still has an empty name after this, so it can match by UUID
    // alone.
    if (name.isEmpty())
        name = QFileInfo(entry.mountPoint).fileName();
    return MacBookmarkResolver::sameVolume(bookmark, uuid, name);
}

} // namespace

bool MacBookmarkResolver::sameVolume(const MacBookmark& bookmark, const QString& uuid, const QString& name)
{
    // Two full UUIDs settle it either way: different ones reject the volume even when the names
    // agree.
    if (isFullUuid(bookmark.volumeUuid) && isFullUuid(uuid))
        return QUuid::fromString(bookmark.volumeUuid) == QUuid::fromString(uuid);
    const QString bookmarkName = bookmark.volumeNameOrFromPath();
    return !bookmarkName.isEmpty() && bookmarkName.compare(name, Qt::CaseInsensitive) == 0;
}

std::optional<QString> MacBookmarkResolver::resolve(
    const MacBookmark& bookmark, const QString& ownMountPoint, const MountTable& mounts)
{
    std::vector<MountEntry> candidates;
    if (const MountEntry* own = mounts.entryForMountPoint(ownMountPoint))
        candidates.push_back(*own);
    for (const MountEntry& entry : mounts.volumes()) {
        if (entry.mountPoint != ownMountPoint)
            candidates.push_back(entry);
    }
    const QString rest = bookmark.pathBelowVolume();
    for (const MountEntry& entry : candidates) {
        // The cheap test first: the volume's description reads the device.
        const QString path = joined(entry.mountPoint, rest);
        if (pathExists(path) && isBookmarkedVolume(bookmark, entry))
            return path;
    }
    return std::nullopt;
}

} // namespace qy::platform
