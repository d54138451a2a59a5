#pragma once

#include "model/compact_uuid.h"
#include "model/physical_files_by_path.h"
#include "platform/archivable.h"
#include "watching/kq_watcher_delegate.h"

#include <QSet>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace qy {

class ExternalFileReference;
class KQWatcher;
class PhysicalExternalFile;
class Volume;

// A folder on a volume, given by its path below the volume's mount point, and
// the media files found under it, keyed by their identifiers. The volume owns
// its groups; a group owns its files. The folder's absolute path follows the
// volume's mount point: it is worked out whenever it is asked for.
//
// Its files are kept by identifier and by path, so that a file is found by its
// path in constant time.
//
// Thread safety: every member may be called from any thread. The group's lock
// (one per group) guards its fields and files; it is held while a file of the
// group is told its path or a reference, and never while anything else is
// called out.
class PhysicalGroup : public std::enable_shared_from_this<PhysicalGroup>,
                      public KQWatcherDelegate,
                      public platform::Archivable {
public:
    static inline const QString ArchiveClassName = QStringLiteral("QYPhysicalGroup");

    PhysicalGroup();
    virtual ~PhysicalGroup();
    PhysicalGroup(const PhysicalGroup&) = delete;
    PhysicalGroup& operator=(const PhysicalGroup&) = delete;

    static void registerArchiveClass();

    std::shared_ptr<Volume> volume() const;
    void setVolume(const std::shared_ptr<Volume>& volume);
    QString pathFromMountPoint() const;
    void setPathFromMountPoint(const QString& path);
    // The volume's mount point (or the last one seen) joined with the path
    // below it; empty without a volume.
    QString fullPath() const;
    QString uuid() const;

    std::vector<std::shared_ptr<PhysicalExternalFile>> physicalFiles() const;
    std::shared_ptr<PhysicalExternalFile> physicalFile(const QString& uuid) const;
    // At most count of its files, in the order of their identifiers, from
    // the first whose identifier comes after `after` (from the first of all
    // when it is empty).
    std::vector<std::shared_ptr<PhysicalExternalFile>> physicalFilesAfter(const QString& after, size_t count) const;
    // The file at that path below the folder: the same spelling, or one that
    // differs only in case when both name the same file (a case-insensitive
    // disk, as Final Cut Pro's usually are) or the disk is away.
    std::shared_ptr<PhysicalExternalFile> fileWithPath(const QString& pathFromGroup) const;
    // The file at that path as fileWithPath() finds it, or a new one, looked at
    // once, when there is none, with the reference listed in it before any
    // other thread can look the path up or remove the file: threads asking
    // for one path at once get one file, and a file losing its last reference
    // meanwhile is either kept or replaced, never shared from outside the group.
    std::shared_ptr<PhysicalExternalFile> fileForReference(
        const QString& pathFromGroup, const std::shared_ptr<ExternalFileReference>& reference);
    // Stores the file under its identifier and its path and makes this its group.
    void addPhysicalFile(const std::shared_ptr<PhysicalExternalFile>& file);
    void removePhysicalFile(const std::shared_ptr<PhysicalExternalFile>& file);
    // Removes the file unless a reference points at it again.
    void removePhysicalFileIfUnreferenced(const std::shared_ptr<PhysicalExternalFile>& file);
    // Gives a file of the group another path below it (the file asks for it).
    void setPathOfFile(const std::shared_ptr<PhysicalExternalFile>& file, const QString& pathFromGroup);
    bool hasPhysicalFiles() const;

    // The files added, removed or changed (their references, their
    // references' events, size or missing state) since the last call, each
    // once; none the first time, when the record begins and everything is to
    // be read. A reader that keeps what it made of the files (the outline's
    // external-media groups) reads again only these.
    std::optional<std::vector<std::shared_ptr<PhysicalExternalFile>>> takeChangedFiles();
    // Whether a file changed since the last call of takeChangedFiles().
    bool hasChangedFiles() const;
    // A file of the group tells it that it changed.
    void fileChanged(const std::shared_ptr<PhysicalExternalFile>& file);

    // Sent when the volume's online state is set.
    virtual void reactToOnlineStatus();

    // The kernel watcher of the group's files (the catalogue registers no
    // path in it; a change it reports is checked at once).
    KQWatcher& kqWatcher() const { return *m_kqWatcher; }
    virtual void receivedNotification(
        const QString& notificationName, const std::shared_ptr<PhysicalExternalFile>& file);
    void watcherReceivedNotification(
        KQWatcher& watcher, const QString& notificationName, const QString& path) override;

    // Archivable.
    QString archiveClassName() const override;
    void encode(platform::KeyedArchiver& archiver) const override;
    void decode(platform::KeyedUnarchiver& unarchiver) override;

protected:
    // Told after a file left the group, outside the lock.
    virtual void physicalFileRemoved(const std::shared_ptr<PhysicalExternalFile>& file);

    // The same identity and files, for a subclass's archive.
    void encodeGroup(platform::KeyedArchiver& archiver) const;
    void decodeGroup(platform::KeyedUnarchiver& unarchiver);

    mutable std::recursive_mutex m_mutex; // the group's lock

private:
    // Under the lock.
    std::shared_ptr<PhysicalExternalFile> findLocked(const QString& pathFromGroup) const;
    void insertLocked(const std::shared_ptr<PhysicalExternalFile>& file);
    bool eraseLocked(const std::shared_ptr<PhysicalExternalFile>& file);

    std::weak_ptr<Volume> m_volume;
    QString m_pathFromMountPoint;
    QString m_uuid;
    std::map<CompactUuid, std::shared_ptr<PhysicalExternalFile>> m_files; // by identifier
    PhysicalFilesByPath m_filesByPath;
    // The folders of the files' paths, each text kept once for all its files
    // (those of files gone too, until the group goes).
    QSet<QString> m_folders;
    std::unique_ptr<KQWatcher> m_kqWatcher;
    // The record of changed files, once a reader asked for it; its own lock,
    // taken last and held briefly.
    mutable std::mutex m_changesMutex;
    bool m_recordingChanges = false;
    std::unordered_map<const PhysicalExternalFile*, std::shared_ptr<PhysicalExternalFile>> m_changedFiles;
};

// Joins a folder and a path below it as path components: an empty part gives
// the other one, and a start-up disk ("/") keeps an absolute path whole.
QString joinPathComponent(const QString& folder, const QString& component);

} // namespace qy
