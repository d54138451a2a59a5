/*
 * Keeps the state of one file on disk and passes changes on in two ways: noteChange() has the
 * group record them, and the handle methods tell the references. The path, group, identifier and
 * references sit behind a mutex that other files may share, while the size and the missing flag
 * are atomic. The group calls into its files while holding its own lock, so the order is group
 * first, then file: methods here let go of the file's lock before they call the group.
 */
#include "model/physical_external_file.h"

#include "foundation/striped_mutex.h"
#include "model/external_file_reference.h"
#include "model/physical_group.h"
#include "model/volume.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "platform/path_bytes.h"


#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

namespace qy {

namespace {

// A mutex in each object would take tens of megabytes on an editor's disks.
StripedMutex<> lockOfFiles;

enum class FileState { Present, Absent, Unreadable };

FileState statFile(const QString& path, uint64_t& size)
{
    if (path.isEmpty())
        return FileState::Unreadable;
    struct stat st { };
    // A path that leads nowhere counts as absent. Another failure, such as denied permission
    // (EACCES), says nothing about the file. In both cases size is left as it was.
    if (::stat(platform::pathBytes(path).constData(), &st) != 0)
        return (errno == ENOENT || errno == ENOTDIR) ? FileState::Absent : FileState::Unreadable;
    size = uint64_t(st.st_size);
    return FileState::Present;
}

} // namespace

PhysicalExternalFile::PhysicalExternalFile()
    : m_uuid(CompactUuid::created())
{
}

std::mutex& PhysicalExternalFile::mutex() const
{
    return lockOfFiles.of(this);
}

void PhysicalExternalFile::registerArchiveClass()
{
    platform::KeyedUnarchiver::registerClass<PhysicalExternalFile>(ArchiveClassName);
}

// The link is weak because the group owns its files; the answer is null once the group is gone.
std::shared_ptr<PhysicalGroup> PhysicalExternalFile::physicalGroup() const
{
    std::lock_guard lock(mutex());
    return m_group.lock();
}

void PhysicalExternalFile::setPhysicalGroup(const std::shared_ptr<PhysicalGroup>& group)
{
    std::lock_guard lock(mutex());
    m_group = group;
}

QString PhysicalExternalFile::pathFromPhysicalGroup() const
{
    std::lock_guard lock(mutex());
    return m_pathFromPhysicalGroup.path();
}

bool PhysicalExternalFile::hasPathFromPhysicalGroup(const QString& path) const
{
    std::lock_guard lock(mutex());
    return m_pathFromPhysicalGroup.names(path);
}

QString PhysicalExternalFile::fileName() const
{
    std::lock_guard lock(mutex());
    return m_pathFromPhysicalGroup.name();
}

// The group's index by path must drop the file under its old path before the new one is stored.
// setPathOfFile() does both and calls storePathFromPhysicalGroup() in between, so with a group the
// file must already be owned by a shared_ptr.
void PhysicalExternalFile::setPathFromPhysicalGroup(const QString& path)
{
    if (const std::shared_ptr<PhysicalGroup> group = physicalGroup())
        group->setPathOfFile(shared_from_this(), path);
    else
        storePathFromPhysicalGroup(path);
}

void PhysicalExternalFile::storePathFromPhysicalGroup(const QString& path)
{
    FolderAndName split(path);
    std::lock_guard lock(mutex());
    m_pathFromPhysicalGroup = std::move(split);
}

// The group calls this with its lock held, which guards folders. The first file of a folder puts
// its text into the set, and later files take that text in place of their own.
void PhysicalExternalFile::shareFolder(QSet<QString>& folders)
{
    std::lock_guard lock(mutex());
    const QString& folder = m_pathFromPhysicalGroup.folder();
    if (folder.isNull())
        return;
    if (const auto known = folders.constFind(folder); known != folders.cend())
        m_pathFromPhysicalGroup.shareFolder(*known);
    else
        folders.insert(folder);
}

QString PhysicalExternalFile::fullPath() const
{
    const std::shared_ptr<PhysicalGroup> group = physicalGroup();
    if (!group)
        return QString();
    const QString folder = group->fullPath();
    // joinPathComponent() answers the bare component for an empty folder, so without this test a
    // group with no place would yield a relative path.
    return folder.isEmpty() ? QString() : joinPathComponent(folder, pathFromPhysicalGroup());
}

void PhysicalExternalFile::setMissing(bool missing)
{
    // exchange() hands back the old value in the same step, so when several threads set the same
    // new value just one of them reports the change.
    if (m_missing.exchange(missing) != missing)
        noteChange();
}

void PhysicalExternalFile::setFileSize(uint64_t size)
{
    if (m_fileSize.exchange(size) != size)
        noteChange();
}

void PhysicalExternalFile::noteChange()
{
    // weak_from_this() gives null for a file that no shared_ptr owns, where shared_from_this()
    // would throw.
    const std::shared_ptr<PhysicalExternalFile> self = weak_from_this().lock();
    if (const std::shared_ptr<PhysicalGroup> group = physicalGroup(); self && group)
        group->fileChanged(self);
}

QString PhysicalExternalFile::uuid() const
{
    std::lock_guard lock(mutex());
    return m_uuid.text();
}

CompactUuid PhysicalExternalFile::identifier() const
{
    std::lock_guard lock(mutex());
    return m_uuid;
}

// Answers a copy, so that callers can go through the references without the lock while others are
// added or removed.
std::vector<std::shared_ptr<ExternalFileReference>> PhysicalExternalFile::externalFileReferences() const
{
    std::lock_guard lock(mutex());
    return m_references;
}

bool PhysicalExternalFile::hasExternalFileReferences() const
{
    std::lock_guard lock(mutex());
    return !m_references.empty();
}

void PhysicalExternalFile::addExternalFileReference(const std::shared_ptr<ExternalFileReference>& reference)
{
    if (!reference)
        return;
    {
        std::lock_guard lock(mutex());
        if (std::find(m_references.begin(), m_references.end(), reference) != m_references.end())
            return;
        m_references.push_back(reference);
    }
    // The lock has to be released by now: noteChange() takes the same mutex through
    // physicalGroup(), and one thread cannot lock a std::mutex twice.
    noteChange();
}

// The reference is matched by its address. Erasing it and testing for an empty list happen under
// one lock, and the group is called after that lock is released.
void PhysicalExternalFile::removeExternalFileReference(const ExternalFileReference& reference)
{
    std::shared_ptr<PhysicalGroup> group;
    bool erased = false;
    bool emptied = false;
    {
        std::lock_guard lock(mutex());
        erased = std::erase_if(m_references, [&](const auto& r) { return r.get() == &reference; }) != 0;
        emptied = m_references.empty();
        group = m_group.lock();
    }
    if (erased)
        noteChange();
    if (group && emptied)
        group->removePhysicalFileIfUnreferenced(shared_from_this());
}

bool PhysicalExternalFile::volumeIsOnline() const
{
    const std::shared_ptr<PhysicalGroup> group = physicalGroup();
    const std::shared_ptr<Volume> volume = group ? group->volume() : nullptr;
    return volume && volume->online();
}

// An offline volume or an unreadable file leaves the state untouched, so unplugging a disk does
// not mark its files missing. With 100 bytes stored and 250 found, 250 is stored and the
// references are told; a second look that finds 250 again does nothing.
bool PhysicalExternalFile::handlePotentialFileChange()
{
    if (!volumeIsOnline())
        return false;
    uint64_t size = 0;
    switch (statFile(fullPath(), size)) {
    case FileState::Absent:
        if (!m_missing)
            handlePhysicalMediaFolderDeletion();
        return true;
    case FileState::Unreadable:
        return false;
    case FileState::Present:
        break;
    }
    if (size != m_fileSize || m_missing) {
        m_fileSize = size;
        m_missing = false;
        noteChange();
        handlePhysicalMediaFolderUpdate();
    }
    return false;
}

void PhysicalExternalFile::handlePhysicalMediaFolderDeletion()
{
    // The new state is stored first, so that references reading it while they are told see the
    // file as missing.
    m_missing = true;
    m_fileSize = 0;
    noteChange();
    for (const auto& reference : externalFileReferences())
        reference->handlePhysicalFileDeletion();
}

void PhysicalExternalFile::handlePhysicalMediaFolderUpdate()
{
    for (const auto& reference : externalFileReferences())
        reference->handlePhysicalFileUpdate();
}

void PhysicalExternalFile::handlePhysicalMediaFolderMove()
{
    for (const auto& reference : externalFileReferences())
        reference->handlePhysicalFileMove();
}

QString PhysicalExternalFile::archiveClassName() const
{
    return ArchiveClassName;
}

// Neither the group nor the references are written; the group sets itself on the file again when
// it takes in the decoded one.
void PhysicalExternalFile::encode(platform::KeyedArchiver& archiver) const
{
    QString uuid;
    QString path;
    {
        std::lock_guard lock(mutex());
        uuid = m_uuid.textIn(archiver);
        path = m_pathFromPhysicalGroup.pathIn(archiver);
    }
    archiver.encodeString(QStringLiteral("uuid"), uuid);
    archiver.encodeString(QStringLiteral("pathFromPhysicalGroup"), path);
    archiver.encodeUInt64(QStringLiteral("fileSize"), m_fileSize);
    archiver.encodeBool(QStringLiteral("missing"), m_missing);
}

void PhysicalExternalFile::decode(platform::KeyedUnarchiver& unarchiver)
{
    {
        std::lock_guard lock(mutex());
        // The identifier made by the constructor serves as the default, so an archive without one
        // leaves it in place.
        const QString created = m_uuid.text();
        const QString uuid = unarchiver.decodeString(QStringLiteral("uuid"), created);
        if (uuid != created)
            m_uuid = CompactUuid(uuid);
        m_pathFromPhysicalGroup = FolderAndName(unarchiver.decodeString(QStringLiteral("pathFromPhysicalGroup")));
    }
    m_fileSize = unarchiver.decodeUInt64(QStringLiteral("fileSize"));
    m_missing = unarchiver.decodeBool(QStringLiteral("missing"));
}

} // namespace qy
