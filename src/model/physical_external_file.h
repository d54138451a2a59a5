#pragma once

#include "model/compact_uuid.h"
#include "model/folder_and_name.h"
#include "platform/archivable.h"

#include <QSet>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qy {

class ExternalFileReference;
class PhysicalGroup;

// One media file on a volume that events use from outside their folders: its
// size, whether it is missing, and every reference that points at it. Shared by
// all those references; held by its group (a media folder or the volume's
// external originals). It passes every change of the file on to the references.
//
// Thread safety: every member may be called from any thread; no lock is held
// while the references are told.
class PhysicalExternalFile : public std::enable_shared_from_this<PhysicalExternalFile>,
                             public platform::Archivable {
public:
    static inline const QString ArchiveClassName = QStringLiteral("QYPhysicalExternalFile");

    PhysicalExternalFile();
    static void registerArchiveClass();

    std::shared_ptr<PhysicalGroup> physicalGroup() const;
    void setPhysicalGroup(const std::shared_ptr<PhysicalGroup>& group);
    QString pathFromPhysicalGroup() const;
    // Whether pathFromPhysicalGroup() is that path, without building it.
    bool hasPathFromPhysicalGroup(const QString& path) const;
    // The last component of that path.
    QString fileName() const;
    // In a group, the group files it under the new path.
    void setPathFromPhysicalGroup(const QString& path);
    // The group's folder joined with the path below it; empty without a group
    // or while the group has no place.
    QString fullPath() const;
    QString uuid() const;
    // The same in 16 bytes: a group keeps its files by it.
    CompactUuid identifier() const;
    bool missing() const { return m_missing; }
    void setMissing(bool missing);
    uint64_t fileSize() const { return m_fileSize; }
    void setFileSize(uint64_t size);
    // A mark for size summations that must count a shared file once per pass.
    uint64_t generalPurposeFlag() const { return m_generalPurposeFlag; }
    void setGeneralPurposeFlag(uint64_t flag) { m_generalPurposeFlag = flag; }

    std::vector<std::shared_ptr<ExternalFileReference>> externalFileReferences() const;
    bool hasExternalFileReferences() const;
    // A reference already listed is not listed again.
    void addExternalFileReference(const std::shared_ptr<ExternalFileReference>& reference);
    // Once no reference is left, the file leaves its group (unless a reference
    // came meanwhile).
    void removeExternalFileReference(const ExternalFileReference& reference);

    // Looks at the file again while its volume is online: a missing file tells
    // its references once; a file found again, or of another size, takes its
    // size and tells them. Answers true only when the file is absent.
    bool handlePotentialFileChange();
    void handlePhysicalMediaFolderDeletion();
    void handlePhysicalMediaFolderUpdate();
    void handlePhysicalMediaFolderMove();

    // Tells the group that what is made of the file changed (a reference's
    // event, here or in the reference).
    void noteChange();

    // Archivable.
    QString archiveClassName() const override;
    void encode(platform::KeyedArchiver& archiver) const override;
    void decode(platform::KeyedUnarchiver& unarchiver) override;

private:
    friend class PhysicalGroup; // renames the file under the group's lock
    void storePathFromPhysicalGroup(const QString& path);
    // Takes the text of its folder from the group's folders, or adds it there.
    void shareFolder(QSet<QString>& folders);
    bool volumeIsOnline() const;

    // Guards the fields that are not atomic; shared with other files.
    std::mutex& mutex() const;
    std::weak_ptr<PhysicalGroup> m_group;
    FolderAndName m_pathFromPhysicalGroup; // its folder's text shared with the group's other files
    CompactUuid m_uuid;
    std::vector<std::shared_ptr<ExternalFileReference>> m_references;
    std::atomic<bool> m_missing = false;
    std::atomic<uint64_t> m_fileSize = 0;
    std::atomic<uint64_t> m_generalPurposeFlag = 0;
};

} // namespace qy
