/*
 * Keeps a volume's media folders and external originals in memory, finds files among them and
 * carries them to and from the volume's archive. The volume holds this object by a shared pointer
 * and is held back weakly, so the two don't keep each other alive. One mutex guards the folder map
 * and the originals pointer; lookups and passes over files work on copies taken under it, so it is
 * free again while they run.
 */
#include "model/volume_physical_media.h"

#include "model/physical_external_file.h"
#include "model/physical_media_folder.h"
#include "model/physical_originals_group.h"
#include "model/volume.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"

namespace qy {

VolumePhysicalMedia::VolumePhysicalMedia(const std::shared_ptr<Volume>& volume)
    : m_volume(volume)
    , m_originals(std::make_shared<PhysicalOriginalsGroup>())
{
    m_originals->setVolume(volume);
}

std::shared_ptr<VolumePhysicalMedia> VolumePhysicalMedia::of(const std::shared_ptr<Volume>& volume)
{
    if (!volume)
        return nullptr;
    // Held across the test and the making, so that two threads asking at once get the same object.
    // The constructor runs under it too: nothing called there may come back to of() for this
    // volume, as the mutex is not recursive.
    std::lock_guard lock(volume->m_physicalMediaMutex);
    if (!volume->m_physicalMedia)
        volume->m_physicalMedia = std::make_shared<VolumePhysicalMedia>(volume);
    return volume->m_physicalMedia;
}

std::vector<std::shared_ptr<PhysicalMediaFolder>> VolumePhysicalMedia::physicalMediaFolders() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<PhysicalMediaFolder>> folders;
    folders.reserve(m_folders.size());
    for (const auto& [uuid, folder] : m_folders)
        folders.push_back(folder);
    return folders;
}

std::shared_ptr<PhysicalMediaFolder> VolumePhysicalMedia::mediaFolderWithPath(
    const QString& pathFromMountPoint) const
{
    // An exact match wins even when a folder differing only in case comes earlier. With "Media"
    // and "media" held, "media" finds the second, while "MEDIA" finds whichever has the lower
    // identifier.
    std::shared_ptr<PhysicalMediaFolder> caseMatch;
    for (const auto& folder : physicalMediaFolders()) {
        const QString path = folder->pathFromMountPoint();
        if (path == pathFromMountPoint)
            return folder;
        if (!caseMatch && path.compare(pathFromMountPoint, Qt::CaseInsensitive) == 0)
            caseMatch = folder;
    }
    return caseMatch;
}

void VolumePhysicalMedia::addPhysicalMediaFolder(const std::shared_ptr<PhysicalMediaFolder>& folder)
{
    if (!folder)
        return;
    // Set before the folder enters the map, so no other thread finds it there without its volume.
    // A folder already held under the same identifier is replaced.
    folder->setVolume(m_volume.lock());
    std::lock_guard lock(m_mutex);
    m_folders[folder->uuid()] = folder;
}

void VolumePhysicalMedia::removePhysicalMediaFolder(const PhysicalMediaFolder& folder)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_folders.find(folder.uuid());
    // A different object now held under the same identifier stays.
    if (it != m_folders.end() && it->second.get() == &folder)
        m_folders.erase(it);
}

std::shared_ptr<PhysicalOriginalsGroup> VolumePhysicalMedia::externalMediaGroup() const
{
    std::lock_guard lock(m_mutex);
    return m_originals;
}

void VolumePhysicalMedia::setExternalMediaGroup(const std::shared_ptr<PhysicalOriginalsGroup>& group)
{
    if (!group)
        return;
    group->setVolume(m_volume.lock());
    std::lock_guard lock(m_mutex);
    m_originals = group;
}

std::shared_ptr<PhysicalExternalFile> VolumePhysicalMedia::physicalFile(const QString& uuid) const
{
    if (auto file = externalMediaGroup()->physicalFile(uuid))
        return file;
    for (const auto& folder : physicalMediaFolders())
        if (auto file = folder->physicalFile(uuid))
            return file;
    return nullptr;
}

void VolumePhysicalMedia::encode(platform::KeyedArchiver& archiver) const
{
    std::map<QString, std::shared_ptr<PhysicalMediaFolder>> folders;
    {
        // This lock must end before externalMediaGroup() below takes the same mutex, or the thread
        // would deadlock.
        std::lock_guard lock(m_mutex);
        folders = m_folders;
    }
    archiver.encodeObjectMap(QStringLiteral("physicalMediaFolders"), folders);
    archiver.encodeObject(QStringLiteral("externalMediaGroup"), externalMediaGroup());
}

void VolumePhysicalMedia::decode(platform::KeyedUnarchiver& unarchiver)
{
    const auto folders
        = unarchiver.decodeObjectMap<PhysicalMediaFolder>(QStringLiteral("physicalMediaFolders"));
    // Decoded folders join those already held; without an archived group the present one stays.
    for (auto it = folders.begin(); it != folders.end(); ++it)
        addPhysicalMediaFolder(it.value());
    if (auto group = unarchiver.decodeObject<PhysicalOriginalsGroup>(QStringLiteral("externalMediaGroup")))
        setExternalMediaGroup(group);
}

// Has to run before decode(): an object of an unregistered class decodes as an empty placeholder.
void VolumePhysicalMedia::registerArchiveClasses()
{
    PhysicalExternalFile::registerArchiveClass();
    PhysicalMediaFolder::registerArchiveClass();
    PhysicalOriginalsGroup::registerArchiveClass();
}

void VolumePhysicalMedia::reactToOnlineStatus()
{
    for (const auto& folder : physicalMediaFolders())
        folder->reactToOnlineStatus();
}

VolumePhysicalMedia::OriginalsChecked VolumePhysicalMedia::checkExternalOriginals(
    const std::function<bool()>& stopped, const QString& after, size_t count)
{
    // Starting from `after` means that a stop before the first file hands back the same position,
    // and the next call resumes there.
    OriginalsChecked checked { after };
    const auto files = externalMediaGroup()->physicalFilesAfter(after, count);
    for (const auto& file : files) {
        if (stopped && stopped())
            return checked;
        const bool missing = file->missing();
        const uint64_t size = file->fileSize();
        file->handlePotentialFileChange();
        checked.changed = checked.changed || file->missing() != missing || file->fileSize() != size;
        checked.last = file->uuid();
    }
    // A short batch means the end was reached. With 250 files and a count of 100, the third call
    // gets 50 and clears the position; with exactly 200, the third gets none and clears it.
    if (files.size() < count)
        checked.last.clear();
    return checked;
}

std::recursive_mutex& VolumePhysicalMedia::factoryMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

} // namespace qy
