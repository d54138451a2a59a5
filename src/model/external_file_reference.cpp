/*
 * Ties one event to one physical file. create() checks the path, its volume and whether the file
 * is there, then hands over to the media-folder factory or the external-originals one; both ask a
 * group for the shared file and note that file and its identifier in the new reference. Notices
 * from the file travel the other way, to the event and the media-folder event. The links to other
 * objects are weak, so each use takes a strong pointer first and copes with null. The mutex may be
 * shared with other references, so it is released before a file or an event is told of anything.
 */
#include "model/external_file_reference.h"

#include "foundation/striped_mutex.h"
#include "logging/log.h"
#include "model/catalogue_registry.h"
#include "model/event_external_media.h"
#include "model/event_instance.h"
#include "model/library_instance.h"
#include "model/media_folder_event_instance.h"
#include "model/media_folder_instance.h"
#include "model/mount_path.h"
#include "model/physical_external_file.h"
#include "model/physical_media_folder.h"
#include "model/physical_originals_group.h"
#include "model/volume.h"
#include "model/volume_physical_media.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "platform/mount_table.h"
#include "platform/path_bytes.h"

#include <QFileInfo>

namespace qy {

namespace {

// A mutex in each object would take tens of megabytes on an editor's disks.
StripedMutex<> lockOfReferences;

bool exists(const QString& path)
{
    return platform::pathExists(path);
}

// Whether the volume's disk is mounted now, by the mount table: on Linux a
// mount-point folder usually stays when its disk is unmounted.
bool isMounted(const Volume& volume)
{
    // An offline volume, or one without a mount point, counts as not mounted; create() then does
    // not take a file's absence as a sign that it is missing.
    if (!volume.online())
        return false;
    const QString mountPoint = volume.mountPoint();
    if (mountPoint.isEmpty())
        return false;
    return platform::MountTable::current()->isMounted(mountPoint);
}

QString parentFolder(const QString& path)
{
    // The root is its own parent: "/a/b.mov" gives "/a", while "/a" (slash at 0) and "/" both give
    // "/". Climbing several levels from a short path therefore ends at "/", which
    // isMediaFolderCandidate refuses.
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// A media folder holds its files in two levels of subfolders; it is never "/"
// nor its volume's mount point (links that point elsewhere are external files).
bool isMediaFolderCandidate(const QString& folder, const Volume& volume)
{
    if (folder == QLatin1String("/"))
        return false;
    // Without a known mount point no folder qualifies, and create() then treats the file as an
    // external original.
    const QString mountPoint = volume.mostReliableMountPoint();
    return !mountPoint.isEmpty() && folder != mountPoint
        && MountPath::relativeToMountPoint(folder, mountPoint);
}

} // namespace

ExternalFileReference::ExternalFileReference()
    : m_uuid(CompactUuid::created())
{
}

std::mutex& ExternalFileReference::mutex() const
{
    // The object's address picks the mutex. As two references can get the same one and std::mutex
    // is not recursive, never lock a second reference, nor call a locking getter of this one,
    // while holding it.
    return lockOfReferences.of(this);
}

void ExternalFileReference::registerArchiveClass()
{
    platform::KeyedUnarchiver::registerClass<ExternalFileReference>(ArchiveClassName);
}

QString ExternalFileReference::uuid() const
{
    std::lock_guard lock(mutex());
    return m_uuid.text();
}

QString ExternalFileReference::internalLeafName() const
{
    std::lock_guard lock(mutex());
    return m_internalLeafName;
}

namespace {

// A link usually bears the name of its file: the text is then kept once.
QString sharedName(const QString& name, const std::shared_ptr<PhysicalExternalFile>& file)
{
    if (!file || name.isEmpty())
        return name;
    const QString fileName = file->fileName();
    return fileName == name ? fileName : name;
}

} // namespace

void ExternalFileReference::setInternalLeafName(const QString& name)
{
    // Worked out before the lock is taken, since physicalFile() takes the same mutex.
    const QString shared = sharedName(name, physicalFile());
    std::lock_guard lock(mutex());
    m_internalLeafName = shared;
}

std::shared_ptr<PhysicalExternalFile> ExternalFileReference::physicalFile() const
{
    std::lock_guard lock(mutex());
    // Null once the file is gone: a reference does not keep its file alive.
    return m_physicalFile.lock();
}

void ExternalFileReference::setPhysicalFile(const std::shared_ptr<PhysicalExternalFile>& file)
{
    const QString name = sharedName(internalLeafName(), file);
    std::lock_guard lock(mutex());
    m_physicalFile = file;
    // The name was read under an earlier lock and may have been changed since by another thread.
    // Only an equal text is replaced, so a newer name is never overwritten.
    if (!name.isEmpty() && name == m_internalLeafName)
        m_internalLeafName = name;
}

QString ExternalFileReference::physicalFileUUID() const
{
    std::lock_guard lock(mutex());
    return m_physicalFileUUID.text();
}

void ExternalFileReference::setPhysicalFileUUID(const QString& uuid)
{
    setPhysicalFileUUID(CompactUuid(uuid));
}

void ExternalFileReference::setPhysicalFileUUID(const CompactUuid& uuid)
{
    std::lock_guard lock(mutex());
    // Changes the identifier alone, not the pointer to the file; whoever links a file sets both,
    // as the factories do.
    m_physicalFileUUID = uuid;
}

std::shared_ptr<EventInstance> ExternalFileReference::event() const
{
    std::lock_guard lock(mutex());
    return m_event.lock();
}

void ExternalFileReference::setEvent(const std::shared_ptr<EventInstance>& event)
{
    std::shared_ptr<PhysicalExternalFile> file;
    {
        std::lock_guard lock(mutex());
        // Setting the same event again does nothing and does not disturb the file. create() relies
        // on this, because the media-folder factory has already set the event.
        if (m_event.lock() == event)
            return;
        m_event = event;
        // Taken under the lock but told after it is released, so that noteChange() may lead to
        // code that locks references.
        file = m_physicalFile.lock();
    }
    // The outline groups the file's references by their events' libraries.
    if (file)
        file->noteChange();
}

std::shared_ptr<MediaFolderEventInstance> ExternalFileReference::mediaFolderEventInstance() const
{
    std::lock_guard lock(mutex());
    return m_mediaFolderEvent.lock();
}

void ExternalFileReference::setMediaFolderEventInstance(
    const std::shared_ptr<MediaFolderEventInstance>& event)
{
    std::lock_guard lock(mutex());
    m_mediaFolderEvent = event;
}

void ExternalFileReference::rescanEvent()
{
    // Either link may be null or expired, so each is tried on its own: a reference to an external
    // original has an event but no media-folder event.
    if (const auto e = event())
        EventExternalMedia::requestRescan(e, 1.0, true);
    if (const auto mediaFolderEvent = mediaFolderEventInstance())
        mediaFolderEvent->updateEvent();
}

void ExternalFileReference::handlePhysicalFileMove()
{
    rescanEvent();
}

void ExternalFileReference::handlePhysicalFileDeletion()
{
    rescanEvent();
}

void ExternalFileReference::handlePhysicalFileUpdate()
{
    // The file is still in its place, so the event's external media status is brought up to date
    // without asking for a rescan.
    if (const auto e = event())
        e->externalMedia().updateExternalMediaStatus(e, true);
    if (const auto mediaFolderEvent = mediaFolderEventInstance())
        mediaFolderEvent->updateEvent();
}

std::shared_ptr<ExternalFileReference> ExternalFileReference::create(
    const QString& path, const std::shared_ptr<EventInstance>& event, ExternalFileType type)
{
    const std::shared_ptr<CatalogueRegistry> registry = CatalogueRegistry::shared();
    // The path must be absolute: the climb through parent folders and the cut at the media folder
    // below both count on a leading "/".
    if (!registry || !event || !path.startsWith(QLatin1Char('/')))
        return nullptr;
    // Final Cut Pro links files: a link to anything else is no media, and
    // makes no volume (a folder would be measured as a file of its disk).
    if (platform::pathExists(path) && !platform::isRegularFile(path)) {
        LGLogVerbose("%@ is no media file: not catalogued as media", path);
        return nullptr;
    }
    const std::shared_ptr<Volume> volume = registry->volumeForPath(path);
    if (!volume) {
        LGLogWarn("No volume for external media %@", path);
        return nullptr;
    }
    // Only a mounted disk can show that a file is absent. An original is then still catalogued,
    // marked as missing, while an optimized or proxy file gives null. On an unmounted disk the
    // file is not marked as missing.
    bool missing = false;
    if (isMounted(*volume) && !exists(path)) {
        if (type != ExternalFileType::Original)
            return nullptr;
        missing = true;
    }

    QString mediaFolder;
    // An original belongs to a media folder only if its grandparent bears the fixed name:
    // "/mnt/d/Media/Final Cut Original Media/Day 1/a.mov" gives "/mnt/d/Media". Otherwise the
    // folder stays empty and the file becomes an external original. Optimized and proxy files have
    // no such name test; the folder three levels up is taken.
    if (type == ExternalFileType::Original) {
        const QString grandParent = parentFolder(parentFolder(path));
        if (QFileInfo(grandParent).fileName() == OriginalMediaFolderName)
            mediaFolder = parentFolder(grandParent);
    } else {
        mediaFolder = parentFolder(parentFolder(parentFolder(path)));
    }

    std::shared_ptr<ExternalFileReference> reference;
    // The rest of the path keeps its leading "/", here "/Final Cut Original Media/Day 1/a.mov".
    // This holds because "/" itself is never accepted as a media folder.
    if (!mediaFolder.isEmpty() && isMediaFolderCandidate(mediaFolder, *volume))
        reference = createForMediaFolder(mediaFolder, path.mid(mediaFolder.size()), event, type);
    else
        reference = createForExternalOriginal(path, volume);
    if (!reference)
        return nullptr;
    // Needed for external originals, whose factory does not know the event.
    reference->setEvent(event);
    // Written for false too, so that a shared file marked as missing by an earlier call loses the
    // mark once it is found again.
    if (const auto file = reference->physicalFile())
        file->setMissing(missing);
    return reference;
}

std::shared_ptr<ExternalFileReference> ExternalFileReference::createForMediaFolder(
    const QString& mediaFolderPath, const QString& pathFromMediaFolder,
    const std::shared_ptr<EventInstance>& event, ExternalFileType type)
{
    const std::shared_ptr<LibraryInstance> library = event ? event->library() : nullptr;
    if (!library)
        return nullptr;
    // The item, its media-folder event and their sizes are found, made and
    // summed at once; the folder's file is found under the folder's own lock.
    std::lock_guard factoryLock(VolumePhysicalMedia::factoryMutex());
    const std::shared_ptr<MediaFolderInstance> item
        = MediaFolderInstance::createOrReturn(mediaFolderPath, library);
    const std::shared_ptr<PhysicalMediaFolder> folder = item ? item->physicalMediaFolder() : nullptr;
    if (!folder)
        return nullptr;

    // Each event has one media-folder event in the item, so further references of the event join
    // the same list. The factory lock held since above keeps two threads from both finding none
    // and adding one each.
    std::shared_ptr<MediaFolderEventInstance> mediaFolderEvent = item->mediaFolderEventForEvent(*event);
    if (!mediaFolderEvent) {
        mediaFolderEvent = std::make_shared<MediaFolderEventInstance>();
        // Both ends are set before the item lists it, so that nobody finds it there half linked.
        mediaFolderEvent->setEventInstance(event);
        mediaFolderEvent->setMediaFolderInstance(item);
        item->addMediaFolderEvent(mediaFolderEvent);
    }

    auto reference = std::make_shared<ExternalFileReference>();
    const std::shared_ptr<PhysicalExternalFile> file = folder->fileForReference(pathFromMediaFolder, reference);
    // The file comes before the event: setEvent() tells the file of the change only if it is
    // already linked.
    reference->setPhysicalFile(file);
    reference->setPhysicalFileUUID(file->identifier());
    reference->setEvent(event);
    // The type decides the list and is not kept in the reference itself.
    mediaFolderEvent->addExternalFileReference(reference, type);
    reference->setMediaFolderEventInstance(mediaFolderEvent);
    // Comes after the reference has been listed and linked, so that the update can take it into
    // account.
    mediaFolderEvent->updateEvent();
    item->setIsBeingCreated(false);
    return reference;
}

// Finds or makes the file in the volume's external media group by its path below the mount point.
// The new reference has no event yet; create() sets it, and any other caller has to do so itself.
std::shared_ptr<ExternalFileReference> ExternalFileReference::createForExternalOriginal(
    const QString& path, const std::shared_ptr<Volume>& volume)
{
    const std::shared_ptr<CatalogueRegistry> registry = CatalogueRegistry::shared();
    if (!registry || !volume)
        return nullptr;
    CatalogueRegistry::ensureRootSourceOnMain(registry, volume);

    const QString mountPoint = volume->lastSeenMountPoint();
    const std::optional<QString> relative = MountPath::relativeToMountPoint(path, mountPoint);
    // A result of "/" means that the path is the mount point itself, which is no file.
    if (!relative || *relative == QLatin1String("/")) {
        LGLogError(
            "Path '%@' doesn't have mount point '%@' (Volume %@)", path, mountPoint, volume->displayName());
        return nullptr;
    }

    const std::shared_ptr<PhysicalOriginalsGroup> group
        = VolumePhysicalMedia::of(volume)->externalMediaGroup();
    auto reference = std::make_shared<ExternalFileReference>();
    const std::shared_ptr<PhysicalExternalFile> file = group->fileForReference(*relative, reference);
    // A file found under another case takes the spelling of its latest link.
    if (file->pathFromPhysicalGroup() != *relative)
        file->setPathFromPhysicalGroup(*relative);
    reference->setPhysicalFile(file);
    reference->setPhysicalFileUUID(file->identifier());
    return reference;
}

QString ExternalFileReference::archiveClassName() const
{
    return ArchiveClassName;
}

void ExternalFileReference::encode(platform::KeyedArchiver& archiver) const
{
    // The values are copied under the lock and written after it. Of the linked objects only the
    // file's identifier is stored; the event and the media-folder event are not, so whoever loads
    // the reference must link it again.
    QString uuid;
    QString leafName;
    QString physicalFileUuid;
    {
        std::lock_guard lock(mutex());
        uuid = m_uuid.textIn(archiver);
        leafName = m_internalLeafName;
        physicalFileUuid = m_physicalFileUUID.textIn(archiver);
    }
    archiver.encodeString(QStringLiteral("uuid"), uuid);
    archiver.encodeString(QStringLiteral("internalLeafName"), leafName);
    archiver.encodeString(QStringLiteral("physicalFileUUID"), physicalFileUuid);
    archiver.encodeBool(QStringLiteral("isLegacy"), m_isLegacy);
}

void ExternalFileReference::decode(platform::KeyedUnarchiver& unarchiver)
{
    {
        std::lock_guard lock(mutex());
        // The identifier made by the constructor serves as the default, so an archive without one
        // leaves the reference with a valid identifier of its own.
        const QString created = m_uuid.text();
        const QString uuid = unarchiver.decodeString(QStringLiteral("uuid"), created);
        if (uuid != created)
            m_uuid = CompactUuid(uuid);
        m_internalLeafName = unarchiver.decodeString(QStringLiteral("internalLeafName"));
        m_physicalFileUUID = CompactUuid(unarchiver.decodeString(QStringLiteral("physicalFileUUID")));
    }
    m_isLegacy = unarchiver.decodeBool(QStringLiteral("isLegacy"));
}

} // namespace qy
