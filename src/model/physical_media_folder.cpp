/*
 * Keeps a media folder's place, presence and files in step with the disk. Two calls drive it:
 * reactToOnlineStatus() when the volume comes or goes, and handleESEvent() when a change is
 * reported under the folder; both pass what they find on to the files. While the folder is
 * followed, m_device and m_inode hold its identity, by which getCurrentPath() recognises it under
 * a new name. A folder left without files and items takes itself out of its volume.
 */
#include "model/physical_media_folder.h"

#include "foundation/string_helpers.h"
#include "logging/log.h"
#include "model/media_folder_instance.h"
#include "model/model_notifications.h"
#include "model/mount_path.h"
#include "model/physical_external_file.h"
#include "model/volume.h"
#include "model/volume_physical_media.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "platform/operation_queue.h"
#include "platform/path_bytes.h"
#include "platform/trash.h"
#include "watching/es_event.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>

namespace qy {

namespace {

// Follows symbolic links, so a link to a folder counts as one. The caller may read st only after a
// true result; an empty path gives false.
bool statFolder(const QString& path, struct stat& st)
{
    return !path.isEmpty() && ::stat(platform::pathBytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

PhysicalMediaFolder::PhysicalMediaFolder() = default;

PhysicalMediaFolder::~PhysicalMediaFolder() = default;

// Made as a shared object because sharedFolder() relies on shared_from_this(), which throws for an
// object no shared pointer owns.
std::shared_ptr<PhysicalMediaFolder> PhysicalMediaFolder::create(
    const QString& pathFromMountPoint, const std::shared_ptr<Volume>& volume)
{
    auto folder = std::make_shared<PhysicalMediaFolder>();
    folder->setPathFromMountPoint(pathFromMountPoint);
    folder->setVolume(volume);
    return folder;
}

void PhysicalMediaFolder::registerArchiveClass()
{
    platform::KeyedUnarchiver::registerClass<PhysicalMediaFolder>(ArchiveClassName);
}

std::shared_ptr<PhysicalMediaFolder> PhysicalMediaFolder::sharedFolder()
{
    return std::static_pointer_cast<PhysicalMediaFolder>(shared_from_this());
}

std::vector<std::shared_ptr<MediaFolderInstance>> PhysicalMediaFolder::mediaFolderInstances() const
{
    std::lock_guard lock(m_mutex);
    return m_items;
}

// Compares addresses only and never reads through the pointer. Null finds the first item whose
// library() is null.
std::shared_ptr<MediaFolderInstance> PhysicalMediaFolder::mediaFolderInstanceForLibrary(
    const void* library) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& item : m_items)
        if (item->library().get() == library)
            return item;
    return nullptr;
}

// Adding an item twice keeps one entry. The item's own link to the folder is not set here,
// although removeMediaFolderInstance() clears it.
void PhysicalMediaFolder::addMediaFolderInstance(const std::shared_ptr<MediaFolderInstance>& item)
{
    if (!item)
        return;
    std::lock_guard lock(m_mutex);
    if (std::find(m_items.begin(), m_items.end(), item) == m_items.end())
        m_items.push_back(item);
}

void PhysicalMediaFolder::removeMediaFolderInstance(const std::shared_ptr<MediaFolderInstance>& item)
{
    if (!item)
        return;
    item->setPhysicalMediaFolder(nullptr);
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_items, item);
    }
    removeIfUnused();
}

// The file has already left the group and the lock is free, so the folder may remove itself here
// if this was its last file.
void PhysicalMediaFolder::physicalFileRemoved(const std::shared_ptr<PhysicalExternalFile>& file)
{
    file->setPhysicalGroup(nullptr);
    removeIfUnused();
}

void PhysicalMediaFolder::removeIfUnused()
{
    {
        // Files and items are tested under one hold of the lock; hasPhysicalFiles() may take it
        // again because it is recursive. It is released before the volume is called.
        std::lock_guard lock(m_mutex);
        if (!m_items.empty() || hasPhysicalFiles())
            return;
    }
    stopObservingForFolderChanges();
    if (const auto media = VolumePhysicalMedia::of(volume()))
        media->removePhysicalMediaFolder(*this);
}

QString PhysicalMediaFolder::relativeOnThisVolume(const QString& absolutePath) const
{
    const std::shared_ptr<Volume> v = volume();
    const QString mountPoint = v ? v->mountPoint() : QString();
    if (const auto relative = MountPath::relativeToMountPoint(absolutePath, mountPoint))
        return *relative;
    LGLogInfo("Media folder %@ resolves to %@, outside its volume's mount point %@", fullPath(), absolutePath,
        mountPoint);
    return pathFromMountPoint();
}

void PhysicalMediaFolder::reactToOnlineStatus()
{
    // An empty path would stand for the mount point itself, not for a folder on it.
    if (pathFromMountPoint().isEmpty())
        return;
    const std::shared_ptr<Volume> v = volume();
    if (!v || !v->online()) {
        // Offline says nothing about the folder, so m_missing and the path keep their last values.
        stopObservingForFolderChanges();
        return;
    }
    struct stat st { };
    const QString path = fullPath();
    if (statFolder(path, st)) {
        m_missing = false;
        // Links are resolved before the path is stored. One that leads to another volume leaves
        // the stored path as it was, see relativeOnThisVolume().
        const QString resolved = platform::canonicalPath(path);
        if (!resolved.isEmpty())
            setPathFromMountPoint(relativeOnThisVolume(resolved));
        scanFileSizes();
        observeForFolderChanges();
    } else {
        m_missing = true;
        handleFolderDeletion();
    }
    handleFolderChanges();
}

void PhysicalMediaFolder::scanFileSizes()
{
    const std::shared_ptr<Volume> v = volume();
    platform::OperationQueue* queue = v ? v->diskOpQueue() : nullptr;
    // The queued check holds the folder weakly: waiting in the queue does not keep it alive, and
    // it does nothing if the folder is gone by then. Without a queue the check runs at once on the
    // calling thread.
    const std::weak_ptr<PhysicalMediaFolder> weakFolder = sharedFolder();
    auto check = [weakFolder] {
        if (const auto folder = weakFolder.lock())
            for (const auto& file : folder->physicalFiles())
                file->handlePotentialFileChange();
    };
    if (queue)
        queue->addOperation([check](platform::Operation&) { check(); });
    else
        check();
}

void PhysicalMediaFolder::handleFolderChanges()
{
    for (const auto& file : physicalFiles())
        file->handlePotentialFileChange();
}

void PhysicalMediaFolder::handleFolderDeletion()
{
    for (const auto& file : physicalFiles())
        file->handlePhysicalMediaFolderDeletion();
}

void PhysicalMediaFolder::handleFolderMove()
{
    for (const auto& file : physicalFiles())
        file->handlePhysicalMediaFolderMove();
}

void PhysicalMediaFolder::observeForFolderChanges()
{
    struct stat st { };
    if (!statFolder(fullPath(), st))
        return;
    std::lock_guard lock(m_mutex);
    // A folder already followed keeps its first identity. To take a new one,
    // stopObservingForFolderChanges() must come first.
    if (m_observing)
        return;
    m_observing = true;
    m_device = uint64_t(st.st_dev);
    m_inode = uint64_t(st.st_ino);
}

void PhysicalMediaFolder::stopObservingForFolderChanges()
{
    std::lock_guard lock(m_mutex);
    m_observing = false;
}

bool PhysicalMediaFolder::isObserving() const
{
    std::lock_guard lock(m_mutex);
    return m_observing;
}

// A folder that is not followed gives its stored path untested, so callers that need it to exist
// must check. Otherwise device and inode must both match, since inode numbers repeat across disks.
// With "Media" renamed to "Media 2" in the same parent, the stored path fails the test and the
// loop returns the sibling "Media 2".
QString PhysicalMediaFolder::getCurrentPath() const
{
    uint64_t device = 0, inode = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_observing)
            return fullPath();
        device = m_device;
        inode = m_inode;
    }
    auto isFollowed = [&](const QString& path) {
        struct stat st { };
        return statFolder(path, st) && uint64_t(st.st_dev) == device && uint64_t(st.st_ino) == inode;
    };
    const QString path = fullPath();
    if (isFollowed(path))
        return path;
    // Renamed inside its parent folder: look among its siblings.
    const QDir parent = QFileInfo(path).dir();
    for (const QString& name : parent.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString candidate = parent.filePath(name);
        if (isFollowed(candidate))
            return candidate;
    }
    return QString();
}

// A folder that cannot be found keeps its last path and is only marked missing. One found in the
// Trash takes its new path but counts as missing too.
void PhysicalMediaFolder::setupFromPath()
{
    const QString current = getCurrentPath();
    if (current.isEmpty()) {
        m_missing = true;
        return;
    }
    setPathFromMountPoint(relativeOnThisVolume(current));
    m_missing = platform::isInTrash(current);
}

void PhysicalMediaFolder::handleItemMove()
{
    const QString before = fullPath();
    struct stat st { };
    // The second test matters when the folder is not followed: getCurrentPath() then returns the
    // stored path even if nothing is there.
    if (getCurrentPath() == before && statFolder(before, st))
        return;
    setupFromPath();
    LGLogInfo("Media folder moved to: %@", fullPath());
    // Following is restarted because observeForFolderChanges() does nothing while m_observing is
    // set.
    stopObservingForFolderChanges();
    if (!m_missing)
        observeForFolderChanges();
}

void PhysicalMediaFolder::handleESEvent(const ESEvent& event)
{
    const QString path = fullPath();
    if (path.isEmpty() || !isSubpathOfPath(event.path(), path, Qt::CaseSensitive))
        return;
    LGLogVerbose("Library URL Watcher for Media Folder: %@", path);
    if (event.flags() & ESEvent::RootChanged) {
        handleItemMove();
        if (m_missing)
            handleFolderDeletion();
        else
            handleFolderMove();
    }
    // The files of a missing folder have just been told of its deletion, or were told earlier, so
    // they are not checked again.
    if (!m_missing)
        handleFolderChanges();
    ModelNotifications::post(ModelNotifications::RootItemUpdated, sharedFolder());
}

QString PhysicalMediaFolder::archiveClassName() const
{
    return ArchiveClassName;
}

void PhysicalMediaFolder::encode(platform::KeyedArchiver& archiver) const
{
    encodeGroup(archiver);
    archiver.encodeBool(QStringLiteral("missing"), m_missing);
}

void PhysicalMediaFolder::decode(platform::KeyedUnarchiver& unarchiver)
{
    decodeGroup(unarchiver);
    m_missing = unarchiver.decodeBool(QStringLiteral("missing"));
}

} // namespace qy
