#pragma once

#include "model/bargraph_data_source.h"
#include "model/coalesced_run.h"
#include "model/file_tree.h"
#include "model/generated_media_kind.h"
#include "model/root_item.h"
#include "platform/archivable.h"
#include "platform/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qy {

namespace platform {
class MountTable;
}

class CacheInstance;
class EventInstance;

// The rows the outline shows with a library (its cache, media folders and
// external media); set by the window's display pipeline at each rebuild.
struct LibraryGroup {
    std::weak_ptr<CacheInstance> cache;
    bool externalCachePointsBack = false;
    bool hasMediaFolders = false;
    bool hasExistingMediaFilesGroup = false;
    bool hasMissingMediaFilesGroup = false;
    // Every row of the group but the library, the cache among them.
    std::vector<std::weak_ptr<RootItem>> companions;
};

// One Final Cut Pro library bundle (".fcpbundle") in the catalogue: its
// identity and place, the facts of its "Settings.plist", whether Final Cut Pro
// holds it open, its events, the sizes of their generated media, the tri-state
// cleaning choice per kind, and gain and potential gain.
//
// Thread safety: every member may be called from any thread. The item lock
// guards the fields and the events list and is never held while calling into
// an event or posting a notification.
class LibraryInstance : public RootItem, public BargraphDataSource, public platform::Archivable {
public:
    static inline const QString ArchiveClassName = QStringLiteral("QYLibraryInstance");

    // Resolves the bookmark data that "Settings.plist" keeps for the cache and
    // media locations to a path, or nothing. Without one installed (tests
    // install their own) the data is read as macOS bookmark data and looked
    // for on the mounted volumes.
    using BookmarkResolver = std::function<std::optional<QString>(const QByteArray&)>;
    // Makes (or finds) the media folder item of a library's media folder.
    using MediaFolderFactory = std::function<void(const QString& mediaFolderPath, const std::shared_ptr<LibraryInstance>&)>;

    // A library for the bundle at pathFromMountPoint on the volume; reads the
    // bundle at once when the volume is online.
    static std::shared_ptr<LibraryInstance> create(const QString& pathFromMountPoint, const std::shared_ptr<Volume>& volume);
    // The same library before the catalogue takes it: it may still be dropped
    // (found twice at once, or gone meanwhile), so the item of its media
    // folder is made by makeMediaFolderItem() once it is catalogued.
    static std::shared_ptr<LibraryInstance> createUncatalogued(const QString& pathFromMountPoint,
                                                               const std::shared_ptr<Volume>& volume);
    void makeMediaFolderItem();

    // An empty library, for decoding and for subclasses (which then set their
    // path and volume and call reactToOnlineStatus()).
    LibraryInstance();
    ~LibraryInstance() override;

    static void registerArchiveClass();
    static void setBookmarkResolver(BookmarkResolver resolver);
    // Sounds the alert of a refused edit (a rename that cannot be done).
    static void setBeepHandler(std::function<void()> beep);

    // Whether a found bundle may become a catalogue item: not a template, not
    // a dated backup name, not below an editor's cache folder, not in a Trash.
    static bool isAcceptableLibrary(const QString& path);
    static void setMediaFolderFactory(MediaFolderFactory factory);

    // Identity and place.
    QString uuid() const;
    QString displayName() const;
    QString fullPath() const override;
    QString infoText() const;
    QByteArray bookmarkData() const;
    void setBookmarkData(const QByteArray& data);
    uint64_t fileSystemFileNumber() const;
    QDateTime lastModified() const;
    QDateTime dateCreated() const;
    QDateTime lastChangeWitnessed() const;
    void setLastChangeWitnessed(const QDateTime& date);
    QDateTime lastScan() const;
    uint64_t lastScanVersion() const;
    bool isDeleted() const { return m_deleted; }
    bool isTornDown() const { return m_tornDown; }
    QString notes() const;
    void setNotes(const QString& notes);
    QString description() const;

    // Facts from the bundle.
    QString libraryID() const;
    bool hasExternalCache() const;
    QString cacheFilePath() const;
    QString mediaFolderPath() const;
    bool isKWENLibrary() const;
    bool isOpenInFCP() const;
    QString openBy() const;
    QString openOn() const;

    // Reads the bundle at fullPath(): name, place, gone or trashed, open state,
    // settings and the KWEN marker.
    virtual void setupFromPath();
    // Renames the bundle in its folder ("<name>.fcpbundle"); never replaces an
    // existing item, refuses names that are not one plain path component.
    Status renameBundle(const QString& newName);
    // Re-evaluates whether Final Cut Pro holds the bundle open.
    void checkIfOpenInFCP();
    // Reads "Settings.plist" (again only where it or the mounted disks
    // changed); with createItems, makes the media folder item of the
    // library's media folder. Answers whether the library's values changed.
    virtual bool analyseSettingsPlist(bool createItems);

    // Events.
    std::vector<std::shared_ptr<EventInstance>> events() const;
    void addEvent(const std::shared_ptr<EventInstance>& event);
    void removeEvent(const std::shared_ptr<EventInstance>& event);
    // Whether the folder is an event folder of this kind of bundle.
    virtual bool isEventFolder(const QString& folderPath) const;
    // One listing of a bundle, for both its events and what lies outside them.
    struct BundleListing {
        QString path; // empty when the bundle cannot be found
        std::vector<FileTree::Entry> entries; // hidden ones too
        std::vector<bool> isEvent; // per entry
    };
    // The listing of the bundle at bundlePath (none when empty).
    BundleListing listBundle(const QString& bundlePath) const;
    // Finds the event folders of the bundle: adds new ones, drops vanished
    // ones; answers the events it added.
    std::vector<std::shared_ptr<EventInstance>> updateEventsList();
    // Measures the bundle outside its event folders.
    uint64_t librarySizeWithoutEvents(const QString& bundlePath, QDateTime* lastModified) const;
    virtual uint64_t sizeOutsideEvents(const BundleListing& listing, QDateTime* lastModified) const;
    // Measures the bundle outside its events and keeps the result for the
    // sums; answers whether the size or the newest date differs from the
    // ones kept before.
    bool measureOutsideEvents();
    bool measureOutsideEvents(const BundleListing& listing);
    // Whether what the watches leave out of the bundle's folders outside its
    // events (their folders below the watched ones) differs from the last
    // measure; true when there was none. The watches report the rest.
    bool changedOutsideEventsUnwatched();

    // Presentation, rename and search.
    // The name the user gave in the row: renames the bundle while the library
    // is on a mounted disk, else only stores the name. A failure (an empty
    // name, a rename the disk refused) keeps the name and says why.
    Status setDisplayName(const QString& name);
    virtual bool nameIsEditable() const;
    // The export records of every event, newest first.
    QVariantList exports() const;
    // Rereads the bundle's comment, in the background or at once.
    virtual void recacheFinderCommentBackground(bool background);
    // Writes the bundle's comment; false (and the old comment kept) on failure.
    bool changeFinderComment(const QString& text);
    virtual QString icon() const;
    QString commentImage() const;
    virtual QString exportsImage() const;
    QString externalMediaIcon() const;
    QString closedDisclosureIcon() const;
    QString openedDisclosureIcon() const;
    // "<name> - <operation>" while a copy or move is under way.
    QString displayNameWithAction() const;
    bool displayYellowWarnings() const;
    bool searchMatchesName() const { return m_searchMatchesName; }
    bool searchMatchesChild() const { return m_searchMatchesChild; }
    bool searchMatchesComment() const { return m_searchMatchesComment; }
    bool searchMatchesExport() const { return m_searchMatchesExport; }
    void updateRow(RowView& row) override;
    bool updateSearchCondition(const SearchCondition& condition) override;

    // Following the bundle and refreshing (library_following.cpp). The bundle
    // is followed without an open descriptor, which would keep its disk from
    // being unmounted: by its inode number (fileSystemFileNumber), the
    // volume's file-system events and our bookmark record.
    // The folders of a volume in which a bundle moved while not watched is
    // looked for (the volume's sources); none when not set.
    using SourceFoldersProvider = std::function<QStringList(const Volume&)>;
    static void setSourceFoldersProvider(SourceFoldersProvider provider);
    void handleESEvent(const ESEvent& event) override;
    bool followsFileEvents() const override;
    // On the volume's disk queue, one at a time: the events whose folders
    // differ from what their sizes were measured from are scanned again, and
    // the bundle outside the events is measured again; a tree not watched
    // whole has its bundle followed too (place, events, lock).
    void refreshUnwatched(quint64 wholeWatchTurn, LookDone done = {}) override;
    quint64 lookedWholeSince() const override;
    void handleItemMove() override;
    // Takes the bundle where it is now (see getCurrentPath): set up at its new
    // place, or out of the catalogue once confirmed gone.
    void followMove(const QString& movedTo);
    // Where the bundle is now: fullPath() while it is there, else the folder
    // of the same inode at movedTo or beside the former place; empty when it
    // cannot be found.
    QString getCurrentPath(const QString& movedTo = QString()) const;
    void updateBookmarkData();
    // The event whose folder holds the path, or null.
    std::shared_ptr<EventInstance> eventFromPath(const QString& path) const;
    // Follows the events' folders and lists the events again; the new ones
    // are scanned.
    void handlePotentialEventFolderChanges();
    // On the volume's disk queue: the bundle listed and every event measured
    // again, for changes made before its watches were in place (a bundle
    // catalogued while it was still being copied).
    void measureAgain();
    // Examines the original media of every event for legacy formats, in the
    // background; posts "kRootItemLegacyScanned" when done.
    void runLegacyScan();

    // Sizes, choices and gains.
    uint64_t size(GeneratedMediaKind kind) const;
    uint64_t totalSize() const;
    uint64_t originalsSize() const;
    uint64_t mediaSize() const;
    uint64_t sizeToDelete(GeneratedMediaKind kind) const;
    bool canDelete(GeneratedMediaKind kind) const;
    CleaningChoice shouldDelete(GeneratedMediaKind kind) const;
    // Sets the library's choice for a kind and pushes it down to the events.
    void setShouldDelete(GeneratedMediaKind kind, CleaningChoice choice);
    // On line, not being copied or moved, and something chosen to clean.
    bool canDoClean() const;
    // The name of the file operation under way on the bundle (a copy or a
    // move), empty when none: the bundle's optimized media are left alone,
    // and a bundle missing from its place is not given up meanwhile (the
    // operation follows it when it ends).
    QString operationInProgress() const;
    // A copy or move can be cancelled from the row; a rename waiting for its
    // disk cannot, and keeps the row's name and disclosure as they are.
    void setOperationInProgress(QString name, bool cancellable = true);
    bool operationCanBeCancelled() const;
    bool hasExports() const;
    bool showInfoIcon() const;
    bool hasMissingMediaWithCorrespondingHQ() const;
    bool hasMissingMedia() const;
    bool hasLegacyMedia() const;
    bool unableToLegacyScan() const;

    // The outline group; the sort keys of size and gain answer its totals,
    // summed when asked: sizes measured since the last rebuild count.
    LibraryGroup group() const;
    void setGroup(const LibraryGroup& group);

    void updateSizes();
    void updatePotentialGain();
    void updateGain();

    // Callbacks from the events.
    void eventSizesUpdated(const EventInstance& event);
    void eventScanFinished(const EventInstance& event);
    void eventConditionsWereChanged();
    // Pushes the library's choices down to the events that can delete each kind.
    void libraryConditionsWereChanged();

    // RootItem.
    bool openState() const override;
    bool isLeaf() const override;
    bool showCheckbox(GeneratedMediaKind kind) const override;
    uint64_t totalSizeForSort() const override;
    uint64_t potentialGainForSort() const override;
    void tearDown() override;
    void reactToOnlineStatus() override;

    // BargraphDataSource.
    uint64_t barGraphTotalSize() const override;
    double barGraphKeptPercent(GeneratedMediaKind kind) const override;
    double barGraphDeletedPercent(GeneratedMediaKind kind) const override;

    // Archivable.
    QString archiveClassName() const override;
    void encode(platform::KeyedArchiver& archiver) const override;
    void decode(platform::KeyedUnarchiver& unarchiver) override;

protected:
    std::shared_ptr<LibraryInstance> sharedLibrary();
    void setLibraryID(const QString& libraryID);
    static void beep();
    // A new place also tells the volume, whose watches follow the bundle.
    void setFullPath(const QString& path);
    void post(const QString& name);
    // The bundle is gone or in a Trash: it leaves the catalogue for good.
    void markDeleted();
    // Measures the bundle, lists its events and refreshes them; on the
    // volume's disk queue when it has one.
    void refreshContents();
    void resetForMissingBundle();
    // Finds a bundle that is no longer at its place through the bookmark
    // record; true (fullPath() set) when found on this volume.
    bool relocateThroughBookmark();
    // Finds the bundle by its inode below the volume's sources; true (and set
    // up at its new place) when found.
    bool relocateByIdentity();

private:
    // In a refresh, which brings every event online and scans it right after,
    // the new events leave their project folders to the scan's walk and the
    // known ones are dated when they come online.
    std::vector<std::shared_ptr<EventInstance>> updateEventsList(const BundleListing& listing, bool inRefresh);
    void setDisplayNameFromBundle(const QString& name);
    // What a stream would have reported of the bundle's own folder.
    void catchUpWithBundle();
    bool inFolderThatBecameEvent(const QString& path) const;
    static uint64_t signUnwatchedOutsideEvents(const QStringList& folders);
    // Whether the choice differs from the one kept before.
    bool storeChoice(GeneratedMediaKind kind, CleaningChoice choice);

    mutable std::recursive_mutex m_mutex; // the item lock
    std::recursive_mutex m_eventsListMutex; // one events-list pass at a time: no duplicate events
    std::recursive_mutex m_conditionsMutex; // serialises the fold and the push of choices
    bool m_updatingEventConditions = false; // guarded by m_conditionsMutex: stops the fold and push feeding each other
    CoalescedRun m_sizesRun;

    QString m_uuid;
    QString m_displayName = QStringLiteral("");
    QString m_fullPath;
    QString m_infoText;
    QString m_operationInProgress;
    bool m_operationCancellable = false;
    QByteArray m_bookmarkData;
    std::atomic<uint64_t> m_bundleFoldersMark = 0; // of the bundle's folders at the last catch-up (FolderMeasure)
    std::atomic<bool> m_refreshQueued = false; // a refreshUnwatched() waits or runs
    // WatchTurns::last() when the last look at every event whole began.
    std::atomic<quint64> m_lookedWholeSince = 0;
    uint64_t m_fileSystemFileNumber = 0;
    QDateTime m_lastModified;
    QDateTime m_dateCreated;
    QDateTime m_lastChangeWitnessed;
    QDateTime m_lastScan;
    uint64_t m_lastScanVersion = 0;
    QString m_notes;

    QString m_libraryID;
    bool m_hasExternalCache = false;
    QString m_cacheFilePath;
    QString m_mediaFolderPath;
    // What "Settings.plist" was last read from.
    struct SettingsSource {
        QString path;
        bool exists = false;
        uint64_t inode = 0;
        uint64_t size = 0;
        QDateTime modified;
        // Not kept alive: one replaced since (a disk mounted or unmounted) is gone.
        std::weak_ptr<const platform::MountTable> mounts;
        QString cacheCandidate; // where it places the cache bundle, there or not
        bool operator==(const SettingsSource& other) const
        {
            const auto table = mounts.lock();
            return path == other.path && exists == other.exists && inode == other.inode && size == other.size
                && modified == other.modified && table && table == other.mounts.lock();
        }
    };
    std::optional<SettingsSource> m_settingsSource;
    bool m_isKWENLibrary = false;
    bool m_isOpenInFCP = false;
    QString m_openBy;
    QString m_openOn;
    // The lock's state and files at the last check: the same again changes nothing.
    QString m_lockLook;

    std::vector<std::shared_ptr<EventInstance>> m_events;
    uint64_t m_totalSizeWithoutEvents = 0;
    // The bundle's folders outside its events at the last measure, and the
    // signature of what the watches leave out of them.
    struct OutsideEvents {
        QStringList folders;
        uint64_t unwatchedSignature = 0;
    };
    std::optional<OutsideEvents> m_outsideEvents;
    QDateTime m_lastModificationToNonEvent;
    uint64_t m_totalSize = 0;
    uint64_t m_originalsSize = 0;
    PerKind<uint64_t> m_sizes;
    PerKind<uint64_t> m_sizesToDelete;
    PerKind<bool> m_canDelete;
    PerKind<CleaningChoice> m_choices;
    bool m_hasExports = false;
    bool m_showInfoIcon = false;
    bool m_hasMissingMediaWithCorrespondingHQ = false;
    bool m_hasMissingMedia = false;
    bool m_hasLegacyMedia = false;
    bool m_unableToLegacyScan = false;
    LibraryGroup m_group;

    std::atomic<bool> m_deleted = false;
    std::atomic<bool> m_tornDown = false;
    std::atomic<bool> m_searchMatchesName = false;
    std::atomic<bool> m_searchMatchesChild = false;
    std::atomic<bool> m_searchMatchesComment = false;
    std::atomic<bool> m_searchMatchesExport = false;
    // Bumped by each comment read and write: a read answered after a later
    // read or write was made is stale and dropped.
    std::atomic<uint64_t> m_commentGeneration = 0;
};

} // namespace qy
