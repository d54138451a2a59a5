#pragma once

#include "model/compact_uuid.h"
#include "model/external_file_type.h"
#include "platform/archivable.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

namespace qy {

class EventInstance;
class MediaFolderEventInstance;
class PhysicalExternalFile;
class Volume;

// One use by one event of a media file outside the event's folder (a symbolic
// link in its "Original Media" or "Transcoded Media" folders): it points at
// the shared physical file and, for a file of an external media folder, at the
// media-folder event that lists it. The list that holds a reference gives its
// kind. The factories below find or make the physical file (and the media
// folder item and media-folder event) and link everything together.
//
// Thread safety: every member may be called from any thread.
class ExternalFileReference : public std::enable_shared_from_this<ExternalFileReference>,
                              public platform::Archivable {
public:
    static inline const QString ArchiveClassName = QStringLiteral("QYExternalFileReference");
    // The folder inside an external media folder that holds its originals.
    static inline const QString OriginalMediaFolderName = QStringLiteral("Final Cut Original Media");

    ExternalFileReference();
    static void registerArchiveClass();

    QString uuid() const;
    QString internalLeafName() const;
    void setInternalLeafName(const QString& name);
    std::shared_ptr<PhysicalExternalFile> physicalFile() const;
    void setPhysicalFile(const std::shared_ptr<PhysicalExternalFile>& file);
    QString physicalFileUUID() const;
    void setPhysicalFileUUID(const QString& uuid);
    void setPhysicalFileUUID(const CompactUuid& uuid);
    std::shared_ptr<EventInstance> event() const;
    void setEvent(const std::shared_ptr<EventInstance>& event);
    std::shared_ptr<MediaFolderEventInstance> mediaFolderEventInstance() const;
    void setMediaFolderEventInstance(const std::shared_ptr<MediaFolderEventInstance>& event);
    bool matchesSearch() const { return m_matchesSearch; }
    void setMatchesSearch(bool matches) { m_matchesSearch = matches; }
    bool isLegacy() const { return m_isLegacy; }
    void setIsLegacy(bool legacy) { m_isLegacy = legacy; }
    bool foundDuringScan() const { return m_foundDuringScan; }
    void setFoundDuringScan(bool found) { m_foundDuringScan = found; }

    // Notices from the physical file: a moved or removed file makes the event
    // scan itself again; a changed one makes it classify its external media.
    void handlePhysicalFileMove();
    void handlePhysicalFileDeletion();
    void handlePhysicalFileUpdate();

    // A reference for the media file at path (the target of one of the
    // event's links, at its real place: platform::realPath, so that the
    // volume is the disk the file is on), made by the factory that place
    // calls for; null for an
    // optimized or proxy file absent from a mounted volume, for what is no
    // media file (a folder, such as a disk's root or a home folder, or a
    // device), or when the path cannot be placed on a volume. Whether the
    // volume is mounted comes from the mount table, never from the existence
    // of its mount-point folder.
    static std::shared_ptr<ExternalFileReference> create(
        const QString& path, const std::shared_ptr<EventInstance>& event, ExternalFileType type);
    // A reference to the file at pathFromMediaFolder (beginning with "/") in
    // the media folder, listed in the event's media-folder event.
    static std::shared_ptr<ExternalFileReference> createForMediaFolder(const QString& mediaFolderPath,
        const QString& pathFromMediaFolder, const std::shared_ptr<EventInstance>& event,
        ExternalFileType type);
    // A reference to a file of the external originals of its volume (the one
    // the catalogue placed the path on).
    static std::shared_ptr<ExternalFileReference> createForExternalOriginal(
        const QString& path, const std::shared_ptr<Volume>& volume);

    // Archivable.
    QString archiveClassName() const override;
    void encode(platform::KeyedArchiver& archiver) const override;
    void decode(platform::KeyedUnarchiver& unarchiver) override;

private:
    void rescanEvent();

    // Guards the fields that are not atomic; shared with other references.
    std::mutex& mutex() const;
    CompactUuid m_uuid;
    QString m_internalLeafName;
    std::weak_ptr<PhysicalExternalFile> m_physicalFile;
    CompactUuid m_physicalFileUUID;
    std::weak_ptr<EventInstance> m_event;
    std::weak_ptr<MediaFolderEventInstance> m_mediaFolderEvent;
    std::atomic<bool> m_matchesSearch = false;
    std::atomic<bool> m_isLegacy = false;
    std::atomic<bool> m_foundDuringScan = false;
};

} // namespace qy
