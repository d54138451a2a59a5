/*
 * Keeps the items, sources and media of a disk that is away, and passes them on when it turns up.
 * volumeMounted() checks a new mount with isOwnDisk() and merely posts a notification; the move
 * itself is done by handItemsTo(), which makes the same check for the volume it is given. A
 * hand-over may be partial: as long as items remain, the volume stays unconverted and goes on
 * answering mounts.
 */
#include "volumes/never_seen_volume_instance.h"

#include "logging/log.h"
#include "model/external_file_reference.h"
#include "model/external_media_group_instance.h"
#include "model/mount_path.h"
#include "model/physical_external_file.h"
#include "model/physical_media_folder.h"
#include "model/physical_originals_group.h"
#include "model/root_item.h"
#include "model/volume_physical_media.h"
#include "platform/notification_center.h"
#include "platform/path_bytes.h"
#include "volumes/volume_identity.h"
#include "volumes/volume_source.h"

#include <QFileInfo>

namespace qy {

namespace {

// A row the volume makes of its external media (no place of its own).
bool isMadeOfMedia(const RootItem& item)
{
    return dynamic_cast<const ExternalMediaGroupInstance*>(&item) != nullptr;
}

} // namespace

std::shared_ptr<NeverSeenVolumeInstance> NeverSeenVolumeInstance::create(const QString& mountPoint)
{
    auto volume = std::make_shared<NeverSeenVolumeInstance>();
    // Must come before onlineSetup(), which takes the display name from the mount point.
    volume->setMountPoints(mountPoint, true);
    volume->onlineSetup();
    volume->subscribeToMountEvents();
    return volume;
}

void NeverSeenVolumeInstance::onlineSetup()
{
    setOnlineFlag(false);
    std::lock_guard lock(m_mutex);
    // The last part of the path: "/media/disks/Photos" gives "Photos".
    m_displayName = QFileInfo(m_mountPoint).fileName();
    m_shouldDisplayScanButton = false;
    m_ejectable = false;
    m_seemsToBeNetwork = false;
    m_hasTrash = false;
}

QString NeverSeenVolumeInstance::description() const
{
    return QStringLiteral("<NeverSeenVolume: %1>").arg(lastSeenMountPoint());
}

QString NeverSeenVolumeInstance::archiveClassName() const { return ArchiveClassName; }

bool NeverSeenVolumeInstance::isOwnDisk(const QString& mountPoint, const QString& identity) const
{
    const QString known = identifier();
    // A known identity decides alone, without a look at the paths; a disk that reports an empty
    // identity is then refused.
    if (!known.isEmpty())
        return identity == known;
    // What it holds, by its paths below the mount point: its catalogued
    // bundles and the media waiting for it (the rows made of that media
    // name no path of their own).
    QStringList paths;
    for (const auto& item : rootItems()) {
        if (!isMadeOfMedia(*item))
            paths << item->pathFromMountPoint();
    }
    // shared_from_this() gives a pointer to const in this const method, hence the cast. The object
    // must be owned by a shared_ptr, as create() sees to.
    const auto media = VolumePhysicalMedia::of(std::const_pointer_cast<VolumeInstance>(shared_from_this()));
    for (const auto& folder : media->physicalMediaFolders())
        paths << folder->pathFromMountPoint();
    for (const auto& file : media->externalMediaGroup()->physicalFiles())
        paths << file->pathFromPhysicalGroup();
    // With no identity and nothing to look for, whichever disk is mounted there is accepted.
    if (paths.isEmpty())
        return true;
    // One path found is enough: with three items of which two were deleted from the disk, the
    // third still identifies it.
    return std::any_of(paths.begin(), paths.end(),
        [&](const QString& path) { return platform::pathExists(MountPath::join(mountPoint, path)); });
}

void NeverSeenVolumeInstance::volumeMounted(const QString& mountPoint, const QString& identity)
{
    if (converted() || mountPoint != lastSeenMountPoint())
        return;
    if (!isOwnDisk(mountPoint, identity)) {
        LGLogInfo("The disk mounted at %@ is not the one the catalogue expects there", mountPoint);
        return;
    }
    post(MountedMatchingPathNotification);
}

std::vector<std::shared_ptr<RootItem>> NeverSeenVolumeInstance::handItemsTo(const std::shared_ptr<VolumeInstance>& volume)
{
    if (converted() || !volume || !volume->online())
        return {};
    const QString mountPoint = volume->mountPoint();
    if (!isOwnDisk(mountPoint, volume->identifier()))
        return {};
    // Known by identity, every item is on that disk; otherwise only those
    // found there are.
    const bool byIdentity = !identifier().isEmpty();
    // May be empty even when the hand-over succeeds, for instance when the volume held media and
    // sources but no items.
    std::vector<std::shared_ptr<RootItem>> moved;
    bool emptied = false;
    {
        std::lock_guard lock(m_mutex);
        // The rows made of the media go with it: the volume makes its own anew.
        std::erase_if(m_rootItems, [](const std::shared_ptr<RootItem>& item) { return isMadeOfMedia(*item); });
        // Items that stay are moved to the front, and kept points at the first one to hand over.
        // With A, B and C of which B alone is on the disk, A and C stay and B goes. Known by
        // identity, the test is false for all three and all go. The order of the items is not
        // preserved.
        auto kept = std::partition(m_rootItems.begin(), m_rootItems.end(), [&](const std::shared_ptr<RootItem>& item) {
            return !byIdentity && !platform::pathExists(MountPath::join(mountPoint, item->pathFromMountPoint()));
        });
        moved.assign(kept, m_rootItems.end());
        m_rootItems.erase(kept, m_rootItems.end());
        emptied = m_rootItems.empty();
    }
    // Done with m_mutex released, so that nothing the other volume locks or calls is nested in it.
    for (const auto& item : moved)
        volume->addRootItem(item);
    // Items not found on this disk still need their sources and media here, and a later mount can
    // try again.
    if (!emptied)
        return moved;

    std::vector<std::shared_ptr<VolumeSource>> sources;
    {
        std::lock_guard lock(m_mutex);
        sources.swap(m_sources);
    }
    for (const auto& source : sources)
        volume->addSource(source);
    const auto ours = VolumePhysicalMedia::of(shared_from_this());
    const auto theirs = VolumePhysicalMedia::of(volume);
    for (const auto& folder : ours->physicalMediaFolders()) {
        ours->removePhysicalMediaFolder(*folder);
        theirs->addPhysicalMediaFolder(folder);
    }
    const auto theirGroup = theirs->externalMediaGroup();
    for (const auto& file : ours->externalMediaGroup()->physicalFiles()) {
        ours->externalMediaGroup()->removePhysicalFile(file);
        // A scan of the disk may have met the file there already: one file, all its references.
        if (const auto held = theirGroup->fileWithPath(file->pathFromPhysicalGroup())) {
            // The volume's own file takes over the references and ours is not added. Pointer and
            // UUID are changed together, or a reference would still name the dropped file by its
            // UUID.
            for (const auto& reference : file->externalFileReferences()) {
                reference->setPhysicalFile(held);
                reference->setPhysicalFileUUID(held->identifier());
                held->addExternalFileReference(reference);
            }
            continue;
        }
        theirGroup->addPhysicalFile(file);
    }
    // From here on volumeMounted() and handItemsTo() return at once, so it comes after everything
    // has been passed on.
    setConverted(true);
    return moved;
}

} // namespace qy
