/*
 * Owns the external files below one folder of a volume and finds them by identifier, by path or in
 * batches. Three containers have to agree and change together under m_mutex: the files by
 * identifier, the index by path and the set of shared folder texts. insertLocked(), eraseLocked()
 * and setPathOfFile() keep them in step. A second mutex guards the record of changed files, which
 * both the group and its files add to and takeChangedFiles() empties. Notifications from the
 * watcher are matched to a file by full path and make that file look at the disk again.
 */
#include "model/physical_group.h"

#include "foundation/string_helpers.h"
#include "model/physical_external_file.h"
#include "model/volume.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "platform/path_bytes.h"
#include "watching/kq_watcher.h"


#include <sys/stat.h>

namespace qy {

namespace {

// Whether two spellings that differ only in case name one file: both exist as
// the same file (a case-insensitive file system), or neither can be seen (the
// disk is away). On a case-sensitive disk they are two files.
bool sameFileIgnoringCase(const QString& a, const QString& b)
{
    struct stat sa {
    }, sb {};
    const bool hasA = ::stat(platform::pathBytes(a).constData(), &sa) == 0;
    const bool hasB = ::stat(platform::pathBytes(b).constData(), &sb) == 0;
    if (hasA != hasB)
        return false;
    // An inode number is unique only within its device, so both are compared.
    return !hasA || (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino);
}

} // namespace

// Puts exactly one slash between the two parts: "/Volumes/A//" and "/b.mov" give
// "/Volumes/A/b.mov", and "/" with "b.mov" gives "/b.mov". When one part is empty the other comes
// back unchanged, and a component of slashes alone adds nothing to the folder.
QString joinPathComponent(const QString& folder, const QString& component)
{
    if (folder.isEmpty())
        return component;
    if (component.isEmpty())
        return folder;
    QString joined = folder;
    while (joined.size() > 1 && joined.endsWith(QLatin1Char('/')))
        joined.chop(1);
    QString rest = component;
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    if (rest.isEmpty())
        return joined;
    return joined == QLatin1String("/") ? joined + rest : joined + QLatin1Char('/') + rest;
}

PhysicalGroup::PhysicalGroup()
    : m_uuid(createUUID())
    , m_kqWatcher(std::make_unique<KQWatcher>())
{
    m_kqWatcher->setDelegate(this);
}

PhysicalGroup::~PhysicalGroup()
{
    // The watcher was given a pointer to this group, which must be withdrawn before the group's
    // members are destroyed.
    m_kqWatcher->setDelegate(nullptr);
}

void PhysicalGroup::registerArchiveClass()
{
    platform::KeyedUnarchiver::registerClass<PhysicalGroup>(ArchiveClassName);
}

std::shared_ptr<Volume> PhysicalGroup::volume() const
{
    std::lock_guard lock(m_mutex);
    return m_volume.lock();
}

void PhysicalGroup::setVolume(const std::shared_ptr<Volume>& volume)
{
    std::lock_guard lock(m_mutex);
    m_volume = volume;
}

QString PhysicalGroup::pathFromMountPoint() const
{
    std::lock_guard lock(m_mutex);
    return m_pathFromMountPoint;
}

void PhysicalGroup::setPathFromMountPoint(const QString& path)
{
    std::lock_guard lock(m_mutex);
    m_pathFromMountPoint = path;
}

// Empty when there is no volume or the volume has no mount point; callers take that as having no
// place on disk. The lock is taken separately for the volume and for the path, and is not held
// while the volume is asked.
QString PhysicalGroup::fullPath() const
{
    const std::shared_ptr<Volume> v = volume();
    const QString mountPoint = v ? v->mostReliableMountPoint() : QString();
    return mountPoint.isEmpty() ? QString() : joinPathComponent(mountPoint, pathFromMountPoint());
}

QString PhysicalGroup::uuid() const
{
    std::lock_guard lock(m_mutex);
    return m_uuid;
}

// Answers a copy, so that callers can work on the files, which may call back into the group,
// without holding its lock.
std::vector<std::shared_ptr<PhysicalExternalFile>> PhysicalGroup::physicalFiles() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<PhysicalExternalFile>> files;
    files.reserve(m_files.size());
    for (const auto& [uuid, file] : m_files)
        files.push_back(file);
    return files;
}

// Walks the files in batches by identifier: the caller passes the last identifier it got, or an
// empty text to start. With files A, B, C and D and a count of 2, the batches are A and B, then C
// and D, then none. upper_bound() needs no exact match, so the walk goes on even if B was removed
// in between.
std::vector<std::shared_ptr<PhysicalExternalFile>> PhysicalGroup::physicalFilesAfter(const QString& after, size_t count) const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<PhysicalExternalFile>> files;
    for (auto it = after.isEmpty() ? m_files.begin() : m_files.upper_bound(CompactUuid(after)); it != m_files.end() && files.size() < count; ++it)
        files.push_back(it->second);
    return files;
}

std::shared_ptr<PhysicalExternalFile> PhysicalGroup::physicalFile(const QString& uuid) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_files.find(CompactUuid(uuid));
    return it == m_files.end() ? nullptr : it->second;
}

std::shared_ptr<PhysicalExternalFile> PhysicalGroup::fileWithPath(const QString& pathFromGroup) const
{
    std::lock_guard lock(m_mutex);
    return findLocked(pathFromGroup);
}

// The caller holds m_mutex. The same spelling wins without asking the disk; a path that differs
// only in case counts only if the disk takes both for one file. fullPath() locks m_mutex again on
// this path, so the mutex has to allow its holder to do so.
std::shared_ptr<PhysicalExternalFile> PhysicalGroup::findLocked(const QString& pathFromGroup) const
{
    const PhysicalFilesByPath::Match match = m_filesByPath.find(pathFromGroup);
    if (match.sameSpelling || !match.otherCase)
        return match.sameSpelling;
    // Rare (two spellings of one name): the disk is asked under the lock.
    const QString folder = fullPath();
    return sameFileIgnoringCase(
               joinPathComponent(folder, match.otherCasePath), joinPathComponent(folder, pathFromGroup))
        ? match.otherCase
        : nullptr;
}

// The reference is added while m_mutex is held. removePhysicalFileIfUnreferenced() tests for
// references under the same lock, so a file cannot be dropped between being found and getting its
// reference.
std::shared_ptr<PhysicalExternalFile> PhysicalGroup::fileForReference(
    const QString& pathFromGroup, const std::shared_ptr<ExternalFileReference>& reference)
{
    {
        std::lock_guard lock(m_mutex);
        if (auto file = findLocked(pathFromGroup)) {
            file->addExternalFileReference(reference);
            return file;
        }
    }
    // A new file is looked at outside the lock: it has no reference to tell
    // yet, and other threads go on finding the group's files meanwhile.
    auto made = std::make_shared<PhysicalExternalFile>();
    // The path is set while there is no group yet, so it is stored directly. The group must come
    // before the look at the disk, which needs it for the volume and the full path.
    made->setPathFromPhysicalGroup(pathFromGroup);
    made->setPhysicalGroup(shared_from_this());
    made->handlePotentialFileChange();
    std::lock_guard lock(m_mutex);
    if (auto file = findLocked(pathFromGroup)) { // made by another thread meanwhile
        file->addExternalFileReference(reference);
        return file;
    }
    insertLocked(made);
    made->addExternalFileReference(reference);
    return made;
}

void PhysicalGroup::addPhysicalFile(const std::shared_ptr<PhysicalExternalFile>& file)
{
    if (!file)
        return;
    std::lock_guard lock(m_mutex);
    insertLocked(file);
}

// The caller holds m_mutex, and the group must be owned by a shared_ptr. Adding a file already
// held changes nothing in the containers. Another file with the same identifier is replaced: it
// leaves the index by path first, and both files are noted as changed.
void PhysicalGroup::insertLocked(const std::shared_ptr<PhysicalExternalFile>& file)
{
    file->setPhysicalGroup(shared_from_this());
    // A new identifier gets an empty slot here, which is filled below.
    auto& held = m_files[file->identifier()];
    if (held == file)
        return;
    if (held) {
        m_filesByPath.remove(held->pathFromPhysicalGroup(), *held);
        fileChanged(held);
    }
    held = file;
    file->shareFolder(m_folders);
    m_filesByPath.add(file->pathFromPhysicalGroup(), file);
    fileChanged(file);
}

// The caller holds m_mutex. Answers false when the identifier is unknown or belongs to another
// object, so a file that was replaced cannot take its successor out. A removed file is noted as
// changed too.
bool PhysicalGroup::eraseLocked(const std::shared_ptr<PhysicalExternalFile>& file)
{
    const auto it = m_files.find(file->identifier());
    if (it == m_files.end() || it->second != file)
        return false;
    m_filesByPath.remove(file->pathFromPhysicalGroup(), *file);
    m_files.erase(it);
    fileChanged(file);
    return true;
}

void PhysicalGroup::removePhysicalFile(const std::shared_ptr<PhysicalExternalFile>& file)
{
    if (!file)
        return;
    bool removed = false;
    {
        std::lock_guard lock(m_mutex);
        removed = eraseLocked(file);
    }
    // Called after the lock is released, and only by the call that really took the file out.
    if (removed)
        physicalFileRemoved(file);
}

void PhysicalGroup::removePhysicalFileIfUnreferenced(const std::shared_ptr<PhysicalExternalFile>& file)
{
    if (!file)
        return;
    bool removed = false;
    {
        std::lock_guard lock(m_mutex);
        // Test and removal share one lock, so no reference can come in between through
        // fileForReference().
        removed = !file->hasExternalFileReferences() && eraseLocked(file);
    }
    if (removed)
        physicalFileRemoved(file);
}

void PhysicalGroup::physicalFileRemoved(const std::shared_ptr<PhysicalExternalFile>&) { }

// The index finds an entry by the hash of its path, so the file is taken out under the old path,
// renamed, then added under the new one. Storing the path first would leave the old entry behind.
// A file that the group does not hold just gets its path.
void PhysicalGroup::setPathOfFile(const std::shared_ptr<PhysicalExternalFile>& file, const QString& pathFromGroup)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_files.find(file->identifier());
    const bool held = it != m_files.end() && it->second == file;
    if (held)
        m_filesByPath.remove(file->pathFromPhysicalGroup(), *file);
    file->storePathFromPhysicalGroup(pathFromGroup);
    if (held) {
        file->shareFolder(m_folders);
        m_filesByPath.add(pathFromGroup, file);
    }
}

bool PhysicalGroup::hasPhysicalFiles() const
{
    std::lock_guard lock(m_mutex);
    return !m_files.empty();
}

// The first call starts the recording and answers nullopt: what changed before is unknown, so the
// caller has to count every file as changed. Later calls answer the files noted since the previous
// call, each once however often it changed, and empty the record.
std::optional<std::vector<std::shared_ptr<PhysicalExternalFile>>> PhysicalGroup::takeChangedFiles()
{
    std::lock_guard lock(m_changesMutex);
    if (!std::exchange(m_recordingChanges, true))
        return std::nullopt;
    std::vector<std::shared_ptr<PhysicalExternalFile>> changed;
    changed.reserve(m_changedFiles.size());
    for (auto& [address, file] : m_changedFiles)
        changed.push_back(std::move(file));
    m_changedFiles.clear();
    return changed;
}

bool PhysicalGroup::hasChangedFiles() const
{
    std::lock_guard lock(m_changesMutex);
    return m_recordingChanges && !m_changedFiles.empty();
}

// Takes only m_changesMutex, since it is called both with m_mutex held, as in insertLocked(), and
// without it, from a file's noteChange(). The record owns its files, so an address used as a key
// cannot pass to another file while it is listed.
void PhysicalGroup::fileChanged(const std::shared_ptr<PhysicalExternalFile>& file)
{
    if (!file)
        return;
    std::lock_guard lock(m_changesMutex);
    if (m_recordingChanges)
        m_changedFiles.emplace(file.get(), file);
}

void PhysicalGroup::reactToOnlineStatus() { }

void PhysicalGroup::receivedNotification(
    const QString& notificationName, const std::shared_ptr<PhysicalExternalFile>& file)
{
    // Any other notification leads to the same fresh look at the disk, whatever its name says.
    if (!file || notificationName == KQWatcher::AccessWasRevokedNotification)
        return;
    file->handlePotentialFileChange();
}

void PhysicalGroup::watcherReceivedNotification(
    KQWatcher&, const QString& notificationName, const QString& path)
{
    // Goes through a copy of the list, so the file is handled without the group's lock. A path
    // that no file has is ignored.
    for (const auto& file : physicalFiles()) {
        if (file->fullPath() == path) {
            receivedNotification(notificationName, file);
            return;
        }
    }
}

QString PhysicalGroup::archiveClassName() const
{
    return ArchiveClassName;
}

void PhysicalGroup::encode(platform::KeyedArchiver& archiver) const
{
    encodeGroup(archiver);
}

void PhysicalGroup::decode(platform::KeyedUnarchiver& unarchiver)
{
    decodeGroup(unarchiver);
}

void PhysicalGroup::encodeGroup(platform::KeyedArchiver& archiver) const
{
    std::vector<std::pair<QString, std::shared_ptr<PhysicalExternalFile>>> files; // by identifier
    {
        // Only the list is gathered under the lock; the files themselves are encoded after it is
        // released.
        std::lock_guard lock(m_mutex);
        files.reserve(m_files.size());
        for (const auto& [uuid, file] : m_files)
            files.emplace_back(uuid.textIn(archiver), file);
    }
    archiver.encodeString(QStringLiteral("uuid"), uuid());
    archiver.encodeString(QStringLiteral("pathFromMountPoint"), pathFromMountPoint());
    archiver.encodeObjectMap(QStringLiteral("physicalFiles"), files);
}

// Replaces the group's files with the archived ones. The group must already be owned by a
// shared_ptr, because addPhysicalFile() hands it to each file. Where two files carry the same
// identifier, the later one stays.
void PhysicalGroup::decodeGroup(platform::KeyedUnarchiver& unarchiver)
{
    const QString uuid = unarchiver.decodeString(QStringLiteral("uuid"));
    const QString path = unarchiver.decodeString(QStringLiteral("pathFromMountPoint"));
    const auto files = unarchiver.decodeObjectMap<PhysicalExternalFile>(QStringLiteral("physicalFiles"));
    {
        std::lock_guard lock(m_mutex);
        // An archive without an identifier leaves the one made by the constructor.
        if (!uuid.isEmpty())
            m_uuid = uuid;
        m_pathFromMountPoint = path;
        m_files.clear();
        m_filesByPath.clear();
        m_folders.clear();
    }
    // Files are filed under their own identifiers, whatever the archive's keys.
    for (auto it = files.begin(); it != files.end(); ++it)
        if (it.value())
            addPhysicalFile(it.value());
}

} // namespace qy
