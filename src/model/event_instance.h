#pragma once

#include "model/generated_media_kind.h"
#include "model/packed_names.h"
#include "platform/archivable.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace qy {

class EventExternalMedia;
class EventPresentation;
class EventProjectList;
class LibraryInstance;

// The sizes that an event scan measures, in bytes.
struct EventSizes {
    uint64_t total = 0;
    uint64_t originals = 0;
    uint64_t hq = 0;
    uint64_t proxy = 0;
    uint64_t renderMedia = 0;
    uint64_t renderThumbs = 0;
    uint64_t shared = 0;
    uint64_t flow = 0;
    bool operator==(const EventSizes&) const = default;
};

// One event folder: a direct subfolder of a library bundle (or of a cache
// bundle) that holds "CurrentVersion.fcpevent". It keeps its identity, its
// place below the library, its dates, sizes and cleaning choices, follows its
// folder while the program runs, and reports to its library.
//
// Thread safety: every member may be called from any thread; the event's lock
// is never held while calling into the library or posting.
class EventInstance : public std::enable_shared_from_this<EventInstance>, public platform::Archivable {
public:
    static inline const QString ArchiveClassName = QStringLiteral("QYEventInstance");
    static inline const QString DeleteRenderThumbsDefault = QStringLiteral("defaultsDeleteRenderThumbs");
    static inline const QString DisplayYellowTriangleDefault = QStringLiteral("displayYellowTriangle");

    // How coming online treats the project folders: read at once, or left
    // to the caller, who finishes with finishComingOnline() (a refresh hands
    // them to the event's scan, whose walk lists the folder anyway).
    enum class ProjectFolders { Read, Defer };

    // An event for the folder pathFromLibrary of the library's bundle; reads
    // the folder at once when the volume is online.
    static std::shared_ptr<EventInstance> create(const QString& pathFromLibrary,
                                                 const std::shared_ptr<LibraryInstance>& library,
                                                 ProjectFolders projects = ProjectFolders::Read);

    // An empty event, for decoding.
    EventInstance();
    ~EventInstance() override;

    static void registerArchiveClass();

    QString uuid() const;
    std::shared_ptr<LibraryInstance> library() const;
    void setLibrary(const std::shared_ptr<LibraryInstance>& library);
    QString pathFromLibrary() const;
    QString fullPath() const;
    QString displayName() const;
    QDateTime lastModified() const;
    void setLastModified(const QDateTime& date);
    QDateTime dateCreated() const;
    QDateTime lastChangeWitnessed() const;
    QString notes() const;
    void setNotes(const QString& notes);
    QVariantMap clipDetails() const;
    void setClipDetails(const QVariantMap& details);
    int64_t sortOrder() const;
    void setSortOrder(int64_t order);
    int64_t numInternalMedia() const;
    int64_t numExternalMedia() const;
    void setMediaCounts(int64_t internalCount, int64_t externalCount);
    QStringList internalOriginalLeafnames() const;
    void setInternalOriginalLeafnames(const QStringList& names);
    QStringList legacyOriginalLeafnames() const;
    void setLegacyOriginalLeafnames(const QStringList& names);
    bool expandedInOutlineView() const;
    void setExpandedInOutlineView(bool expanded);
    QString description() const;

    // Sizes. The render size counts the render thumbnails only when the user
    // chose to delete them.
    EventSizes sizes() const;
    void setSizes(const EventSizes& sizes);
    uint64_t size(GeneratedMediaKind kind) const;
    uint64_t renderSize() const;
    uint64_t totalSize() const;
    uint64_t originalsSize() const;
    uint64_t potentialGain() const;
    void updatePotentialGain();
    uint64_t gain() const;
    // The signatures (FolderMeasure) of the folder the sizes were measured
    // from, to tell whether it changed since: the whole one is kept in the
    // catalogue, the unwatched one only while the program runs. None until
    // measured.
    struct KnownSignatures {
        std::optional<uint64_t> whole;
        std::optional<uint64_t> unwatched;
        QStringList linked; // FolderMeasure::Signatures::linked, with the unwatched one
    };
    KnownSignatures signatures() const;
    void setSignatures(const KnownSignatures& signatures);
    // The unwatched signature of a walk that found the whole one as known;
    // nothing when a scan has noted another since.
    void noteUnwatchedSignature(uint64_t whole, uint64_t unwatched, const QStringList& linked);

    // Choices.
    CleaningChoice shouldDelete(GeneratedMediaKind kind) const;
    // Sets the choice; the library folds it into its own.
    void setShouldDelete(GeneratedMediaKind kind, CleaningChoice choice);
    bool canDelete(GeneratedMediaKind kind) const;
    void setCanDelete(GeneratedMediaKind kind, bool can);

    // State.
    bool hasExports() const;
    void setHasExports(bool has);
    bool showInfoIcon() const;
    bool hasMissingMediaWithCorrespondingHQ() const;
    bool hasMissingMedia() const;
    bool hasLegacyMedia() const;
    bool unableToLegacyScan() const;
    void setWarnings(bool showInfoIcon, bool hasMissingMediaWithCorrespondingHQ, bool hasMissingMedia,
                     bool hasLegacyMedia, bool unableToLegacyScan);
    bool scannedInThisSession() const;
    void setScannedInThisSession(bool scanned);
    QDateTime lastScanTime() const;
    void setLastScanTime(const QDateTime& start);
    bool missing() const;
    bool isDeleted() const;
    bool deleteThumbnailRenderFiles() const;
    // The user default "defaultsDeleteRenderThumbs" changed: tells the library
    // when the render size changes with it.
    void setDeleteThumbnailRenderFiles(bool on);
    bool displayYellowWarnings() const;
    void setDisplayYellowWarnings(bool on);
    bool isLeaf() const;
    bool nameIsEditable() const { return false; }
    // The event's references to media outside its folder.
    EventExternalMedia& externalMedia() const { return *m_externalMedia; }
    // The event's projects, kept in step with its project folders.
    EventProjectList& projectList() const { return *m_projectList; }
    // The event's row, search matches and comment.
    EventPresentation& presentation() const { return *m_presentation; }

    // Folder tracking.
    // Reads the folder's place; false only when no current path can be had.
    bool setupFromPath();
    // The folder's current path: where it is now when it was renamed inside the
    // library; empty when it can no longer be found.
    QString getCurrentPath() const;
    void observeForFolderChanges();
    void stopObservingForFolderChanges();
    // Follows the folder after file-system changes; true when it is gone (the
    // library then drops the event).
    bool handlePotentialFolderChange();
    // Follows renamed project folders, drops gone ones, finds new ones.
    void handlePotentialProjectChanges();
    void reactToOnlineStatus(ProjectFolders projects = ProjectFolders::Read);
    // Brings the projects online when coming online deferred them: from the
    // project folders a walk of the event folder found, or, given none, by
    // reading them. Nothing when nothing was deferred.
    void finishComingOnline(const QStringList* projectFolders);
    // The event's folder is gone (its library's bundle is): no size but its
    // originals, nothing to clean.
    void markMissing(const QString& path);
    void tearDown();

    // Archivable.
    QString archiveClassName() const override;
    void encode(platform::KeyedArchiver& archiver) const override;
    void decode(platform::KeyedUnarchiver& unarchiver) override;

private:
    enum class Whereabouts { Found, Gone, Unknown };
    struct Location {
        Whereabouts whereabouts = Whereabouts::Unknown;
        QString path;
    };
    Location locateFolder() const;
    bool volumeIsOnline() const;
    void post(const QString& name);
    void markDeleted() { m_deleted = true; }
    void bringProjectsOnline(const QStringList* projectFolders);

    mutable std::recursive_mutex m_mutex;
    QString m_uuid;
    std::weak_ptr<LibraryInstance> m_library;
    QString m_pathFromLibrary;
    QString m_fullPath;
    QString m_displayName;
    QDateTime m_lastModified;
    QDateTime m_dateCreated;
    QDateTime m_lastChangeWitnessed;
    QString m_notes;
    QVariantMap m_clipDetails;
    int64_t m_sortOrder = 0;
    int64_t m_numInternalMedia = 0;
    int64_t m_numExternalMedia = 0;
    PackedNames m_internalOriginalLeafnames;
    QStringList m_legacyOriginalLeafnames;
    bool m_expanded = false;

    EventSizes m_sizes;
    KnownSignatures m_signatures;
    uint64_t m_potentialGain = 0;
    PerKind<CleaningChoice> m_choices;
    PerKind<bool> m_canDelete;
    bool m_hasExports = false;
    bool m_showInfoIcon = false;
    bool m_hasMissingMediaWithCorrespondingHQ = false;
    bool m_hasMissingMedia = false;
    bool m_hasLegacyMedia = false;
    bool m_unableToLegacyScan = false;
    bool m_scannedInThisSession = false;
    QDateTime m_lastScanTime;
    bool m_missing = false;
    bool m_deleteThumbnailRenderFiles = false;
    bool m_displayYellowWarnings = false;

    // The followed folder, known by its identity instead of an open descriptor
    // (any open descriptor would keep the disk from being unmounted).
    bool m_watching = false;
    uint64_t m_watchedDevice = 0;
    uint64_t m_watchedInode = 0;

    std::atomic<bool> m_deleted = false;
    std::atomic<bool> m_projectsDeferred = false;
    std::atomic<bool> m_tornDown = false;
    std::shared_ptr<EventExternalMedia> m_externalMedia;
    std::shared_ptr<EventProjectList> m_projectList;
    std::shared_ptr<EventPresentation> m_presentation;
};

} // namespace qy
