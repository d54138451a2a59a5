#pragma once

#include "catalogue/catalogue_file.h"
#include "foundation/keyed_mutex.h"
#include "model/catalogue_registry.h"
#include "platform/notification_center.h"
#include "platform/operation_queue.h"
#include "platform/result.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

class QObject;

namespace qy {

class BundleArrivals;
class BundleIntake;
class MediaPlaces;
class MetadataQuery;
class MediaFolderEventInstance;
class NeverSeenVolumeInstance;
class RootItem;
class SaveSchedule;
class SourceInstance;
class VolumeInstance;

// The catalogue: every volume the application has seen, with its sources and
// items. It is the one registry through which every path (a discovered or
// dropped bundle, a source folder, a media folder) lands on exactly one
// volume and, for bundles, on exactly one item; it merges volumes that were
// only remembered into the real volume once their disk is mounted; it keeps
// itself in "libraries.plist" (saved 5 seconds after the last change and at
// quit, loaded once at start-up; a save takes the catalogue's values on the
// main thread and writes them on a queue of its own, so the window goes on
// meanwhile); and it catalogues the bundles that the
// discovery crawl and the sources' scans find (it installs itself as the
// sources' bundle intake when made).
//
// Made on the main thread and held by a shared pointer. The registry may be
// called from any thread; the catalogue lock guards the volume list and is
// never held while calling into a volume or an item. Merges, timers and the
// hand-over of found bundles run on the main thread; the items they need
// are made on background threads.
class Catalogue : public CatalogueRegistry, public std::enable_shared_from_this<Catalogue> {
public:
    static constexpr int SaveDelayMs = 5000;
    // While changes keep coming, a save still happens this long after the
    // first unsaved one.
    static constexpr int LongestSaveWaitMs = 60000;
    static inline const QString LoadFailureMessage = QStringLiteral("Error Loading Library Data");
    static inline const QString LoadFailureInformativeText = QStringLiteral(
        "Quillory experienced an error when loading its stored list of libraries.\n\nPlease try restarting "
        "the "
        "application. If repeated attempts fail then you can completely reset the the application by holding "
        "down "
        "the Alt key and the Ctrl key when launching the application.");
    static inline const QString LoadFailureButton = QStringLiteral("Quit");

    // A catalogue kept in dataFolder ("libraries.plist" there). Main thread.
    static std::shared_ptr<Catalogue> create(const QString& dataFolder);
    ~Catalogue() override;
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    // Sets up the library model and registers every class the catalogue file
    // holds with the keyed unarchiver. Call once before loading.
    static void registerArchiveClasses();

    std::vector<std::shared_ptr<VolumeInstance>> volumes() const;

    // Registry.
    // The volume of the path, made (and the never-seen volumes merged into
    // it) when there is none. A path on a disk that is not mounted gets a
    // never-seen volume expected where that disk is mounted. Null only when
    // the path is not absolute.
    std::shared_ptr<VolumeInstance> createOrReturnVolumeForPath(
        const QString& path, bool* wasCreated = nullptr);
    // The volume's root source, made when missing; null when the user removed
    // it and force is false. A root source made for a disk the crawl does not
    // cover is scanned, unless scanUncovered is false.
    std::shared_ptr<SourceInstance> createRootSourceForVolume(
        const std::shared_ptr<VolumeInstance>& volume, bool force, bool scanUncovered = true);
    // The library (".fcpbundle") or cache (".fcpcache") at the path, made when
    // new. Null for any other path, for a library that may not be catalogued,
    // and for a bundle that no source covers on a volume whose root source
    // the user removed (unless forceRootSource).
    std::shared_ptr<RootItem> createOrReturnItemAtPath(
        const QString& path, bool forceRootSource, bool* wasCreated = nullptr);
    // Hands the items of never-seen volumes to the mounted volume whose disk
    // is theirs (recognised by identity), and drops the emptied ones. Main
    // thread.
    void reconcileNeverSeenVolumes();
    // After a mount, unmount or rename (main thread).
    void updateVolumes();
    // A never-seen volume's disk was mounted (main thread).
    void volumeMountedForNeverSeenVolume(const std::shared_ptr<NeverSeenVolumeInstance>& volume);
    // Gives the sources of all volumes the positions 0 to n-1 in their order.
    void renumberSourcePositions();
    // Follows "VolumeStateChangeNotification" and
    // "VolumeMountedMatchingPathForNeverSeenVolume".
    void observeVolumes();

    // CatalogueRegistry. A media path in the catalogue's own folder (the
    // catalogue file itself) is no media, and lies on no volume. The root
    // source a media path asks for is not scanned (see
    // createRootSourceForVolume): its disk's bundles are the crawl's.
    std::shared_ptr<Volume> volumeForPath(const QString& path) override;
    bool placesOn(const QString& path, const Volume& volume) override;
    void ensureRootSource(const std::shared_ptr<Volume>& volume) override;
    void addRootItem(const std::shared_ptr<Volume>& volume, const std::shared_ptr<RootItem>& item) override;
    bool matchesFilterState(const RootItem& item) const override;
    // The display filter the window installs; everything passes until then.
    void setFilter(std::function<bool(const RootItem&)> filter);

    // Whether two paths on a volume name the same item: ignoring case only on
    // file systems that ignore it (vfat, exfat, hfsplus, cifs...).
    static bool samePath(const QString& fileSystemType, const QString& a, const QString& b);

    // The catalogue file.
    QString savedLibrariesLocation() const;
    // Saves 5 seconds after the last request; callable from any thread (the
    // timer lives on the main thread). The values are taken and written on
    // the save queue, each object under its own lock while the main thread
    // goes on; requests made meanwhile are one save, begun once this one is
    // written, so the newest values are written last.
    void saveLibraries();
    // Takes the values and writes them now, once the save being written (if
    // any) is done; a background save not begun yet is dropped. With no save
    // asked for since the last one written (or since the load), writes
    // nothing. Main thread (quitting).
    Status saveLibrariesImmediately();
    // Blocks until the background saves asked for are written.
    void waitForSaves();
    // Reads the catalogue and links it. The volumes' disk queues stay
    // suspended until resumeDiskQueues(). A catalogue and backup that cannot
    // be read are moved aside and the catalogue starts empty. A failure
    // (such a file could not be moved) means the application must not go on
    // with this catalogue (LoadFailureMessage), and nothing is saved over it.
    Status loadLibraries();
    // The same, the file read and its objects made on a thread of their own
    // while the window goes on; loaded is then called on the main thread.
    // Until then nothing is saved: the file holds the catalogue. prepare, if
    // given, works on the volumes read there, before anyone else holds them.
    using Preparation = std::function<void(const std::vector<std::shared_ptr<VolumeInstance>>&)>;
    void loadLibrariesInBackground(std::function<void(Status)> loaded, Preparation prepare = {});
    // Whether the catalogue is being read in the background.
    bool isLoading() const;
    // Where the last load moved a catalogue and backup it could not read;
    // empty when it read one (or there was none).
    QStringList unreadableCatalogueKeptAs() const;
    void resumeDiskQueues();
    // Saves written so far (by either save call).
    int savesWritten() const;
    void setSaveDelay(int ms, int longestWaitMs = LongestSaveWaitMs);
    // Called on the main thread after discovery or loading changed the
    // catalogue (the window's coalesced refresh).
    void setChangedHandler(std::function<void()> handler);

    // Discovery.
    // Starts (or restarts) the crawl of the mounted volumes; its results are
    // catalogued without forcing root sources. Bundles copied or moved next
    // to catalogued ones, or into a source's folders, are catalogued as they
    // arrive, the same way.
    void initiateSearch();
    void stopSearch();
    MetadataQuery* metadataQuery() const { return m_query.get(); }
    MediaPlaces* mediaPlaces() const { return m_places.get(); }
    BundleArrivals* bundleArrivals() const { return m_arrivals.get(); }
    // Limits the crawl to the mount points the filter accepts (tests).
    void setSearchScope(std::function<bool(const QString& mountPoint)> filter);
    // Whether the crawl covers the volume mounted there.
    bool searchCovers(const QString& mountPoint) const;
    // Destinations of copies in progress: discovery and scans leave them to
    // the copy.
    void setPendingCopyDestinations(std::function<QStringList()> destinations);
    // Catalogues every path not being written by a copy. The items are made
    // on background threads, each bundle read once, and handed to their
    // volumes on the main thread a few per turn of its event loop, in the
    // order of the paths; results given meanwhile wait for these. A bundle
    // catalogued meanwhile by other means keeps its item; one that is gone by
    // then is not catalogued. Then done gets how many items were made, and a
    // refresh and a save are asked for when any was. A source's scan results
    // take the same way, in turn with these. Main thread.
    void processQueryResults(const QStringList& paths, std::function<void(int created)> done = {});

private:
    // Where a bundle goes in the catalogue.
    struct Placement {
        std::shared_ptr<VolumeInstance> volume;
        QString pathFromMountPoint;
        bool cache = false;
    };
    friend class BundleIntake;
    friend class MediaPlaces;

    explicit Catalogue(const QString& dataFolder);
    // The placement of a library or cache bundle that may be catalogued, at
    // its real place (links and second mounts resolved); none for any other
    // path.
    std::optional<Placement> placementOf(const QString& path);
    // The catalogued item of the placement; a library or cache marked missing
    // is present again.
    std::shared_ptr<RootItem> foundAgain(const Placement& placement) const;
    // Whether a source of the volume covers the placement, its root source
    // made when needed and allowed.
    bool coveredBySource(const Placement& placement, bool forceRootSource);
    // A new item for the placement, not catalogued yet.
    static std::shared_ptr<RootItem> makeItem(const Placement& placement);
    // Adds the item unless the placement has one already, which is answered
    // (and the item dropped).
    std::shared_ptr<RootItem> addUnlessCatalogued(const Placement& placement, const std::shared_ptr<RootItem>& item);
    // Where a bundle found goes when it needs a new item; none when it is
    // left out or catalogued already.
    std::optional<Placement> newPlacementOf(const QString& cleanPath, const SourceInstance* source);
    // A mount point for a path whose disk is not mounted.
    QString expectedMountPoint(const QString& path) const;
    // The never-seen volume expected at that mount point, made (with its root
    // source) when there is none, for the path given.
    std::shared_ptr<VolumeInstance> neverSeenVolumeAt(
        const QString& expected, const QString& forPath, bool* wasCreated);
    // The volume of a media path (see CatalogueRegistry::volumeForPath);
    // when create is false, null where a volume would have to be made.
    std::shared_ptr<VolumeInstance> mediaVolumeOf(const QString& path, bool create);
    // The volume whose mount point (the last one seen, for one offline)
    // holds the path most closely, the one online first.
    std::shared_ptr<VolumeInstance> knownVolumeHolding(const QString& path) const;
    // Whether the path lies in the catalogue's own folder.
    bool isOwnFile(const QString& path) const;
    // Takes a volume out of the catalogue (main thread).
    void dropVolume(const std::shared_ptr<VolumeInstance>& volume);
    std::shared_ptr<VolumeInstance> findVolume(const std::function<bool(const VolumeInstance&)>& match) const;
    std::shared_ptr<RootItem> findItem(
        const VolumeInstance& volume, const QString& pathFromMountPoint, bool cache) const;
    void reconcileOnMain();
    void changed();
    // Bundles arriving are looked for in new places.
    void arrivalsChanged();
    // A catalogued bundle whose real place is not where its item says (a
    // catalogue saved when paths were kept as they were given: through a
    // link, or a second mount of its disk).
    struct RealPlace {
        std::shared_ptr<RootItem> item;
        QString path;
    };
    // What the file held, read on any thread.
    struct SavedLibraries {
        std::vector<std::shared_ptr<VolumeInstance>> volumes;
        std::vector<std::shared_ptr<MediaFolderEventInstance>> mediaFolderEvents;
        std::vector<RealPlace> displaced;
        QStringList unreadableKeptAs;
        bool fileToWriteAgain = false; // read from the backup, kept aside, or mended
    };
    // One volume per disk: a volume that is another's twin (the same
    // identity, mounted at the same place: the disk seen through a second
    // mount of it) gives that one its sources, its media and the items it
    // lacks; its other items, twins of that one's, leave the catalogue. So
    // does a volume that is a second mount of a folder of another
    // (secondMountOf), its paths taken below that folder. Answers the
    // volumes kept, and whether any was merged. Works on volumes no one else
    // holds yet; reads no disk.
    static std::vector<std::shared_ptr<VolumeInstance>> mergeTwinVolumes(
        const std::vector<std::shared_ptr<VolumeInstance>>& volumes, bool* merged);
    // The volume whose disk another offline volume is, seen through a
    // second mount of one of its folders (a bind mount, made a volume of its
    // own when media paths were taken as given), and that folder from its
    // mount point.
    struct SecondMount {
        std::shared_ptr<VolumeInstance> keeper;
        QString folder;
    };
    // Whether the volume is such a second mount of one of the volumes: by
    // the mount table while it is mounted where it was last seen, else by an
    // identity a second mount gets (a disk's identifier without its marker,
    // or one ambiguous) and libraries that are each one of the other's (the
    // same file at the same path below one folder). Reads no disk.
    static std::optional<SecondMount> secondMountOf(
        const VolumeInstance& volume, const std::vector<std::shared_ptr<VolumeInstance>>& volumes);
    // The libraries and caches of mounted volumes whose real place differs
    // from their path (reads the links on their paths; any thread).
    static std::vector<RealPlace> displacedItems(const std::vector<std::shared_ptr<VolumeInstance>>& volumes);
    // Puts the item at its real place, on the volume of that place, or takes
    // it out of the catalogue when an item is there already (which keeps its
    // state). Main thread, the item's volume in the catalogue.
    void moveToRealPlace(const RealPlace& place);
    Result<SavedLibraries> readSavedLibraries();
    // Takes what was read in (main thread).
    Status takeSavedLibraries(Result<SavedLibraries> saved);
    // Links the objects the archive names by identifier to each other;
    // answers the media folders' events to bring up to date.
    static std::vector<std::shared_ptr<MediaFolderEventInstance>> linkArchivedObjects(
        const std::vector<std::shared_ptr<VolumeInstance>>& volumes);
    // Takes the linked volumes in (main thread).
    void adoptLoadedVolumes(const std::vector<std::shared_ptr<VolumeInstance>>& volumes,
        const std::vector<std::shared_ptr<MediaFolderEventInstance>>& mediaFolderEvents,
        const std::vector<RealPlace>& displaced);
    // The values a save writes (any thread).
    // On threads threads (0: as many as the machine has).
    Result<CatalogueFile::Snapshot> takeSnapshot(int threads) const;
    // Has the save queue take the values and write them (main thread).
    void saveInBackground();
    // The save queue's work: the save asked for, unless written meanwhile.
    void saveOnQueue();
    // Called with m_saveMutex held. The snapshot's memory goes back to
    // m_snapshotBuffers before the save is counted. A write abandoned
    // meanwhile leaves the file as it was.
    // keepMemory: the memory of the save and its values are not handed back
    // (the save at quit: the process ends next, and hands it all back at
    // once), and the archive is made on several threads, as the snapshot was.
    Status write(CatalogueFile::Snapshot snapshot, const std::atomic<bool>* abandoned = nullptr, bool keepMemory = false);

    mutable std::recursive_mutex m_mutex; // the catalogue lock
    std::vector<std::shared_ptr<VolumeInstance>> m_volumes;
    // Items being made, by volume and path: a second request waits for the first.
    std::condition_variable_any m_itemMade;
    std::set<std::pair<const VolumeInstance*, QString>> m_itemsBeingMade;
    std::recursive_mutex m_addMutex; // a look for the item and its addition, as one
    std::function<bool(const RootItem&)> m_filter;
    std::mutex m_rootSourceMutex; // taken only around the making of a root source
    KeyedMutex m_volumeCreation; // per mount point: threads meeting one new disk make one volume

    CatalogueFile m_file;
    std::mutex m_saveMutex; // held while the file is read or written
    std::atomic<int> m_savesWritten = 0;
    std::atomic<bool> m_saveQueued = false; // asked for, its values not taken yet
    std::atomic<bool> m_saveSuperseded = false; // a save at quit is on its way
    // Saves asked for (each change asks for one) so far, and up to which of
    // them the file holds.
    std::atomic<uint64_t> m_changes = 0;
    std::atomic<uint64_t> m_savedChanges = 0;
    // Up to which change the save under way holds the values, else none.
    static constexpr uint64_t NoSaveUnderWay = ~uint64_t(0);
    std::atomic<uint64_t> m_changesBeingSaved = NoSaveUnderWay;
    // Memory for the snapshots, kept from one save to the next (taking it
    // changes no value of the catalogue).
    mutable platform::ArchiveSnapshotBuffers m_snapshotBuffers;
    CatalogueFile::Snapshot m_keptToTheEnd; // the values the quit saved
    QStringList m_unreadableKeptAs;
    enum class LoadState { Ready, Loading, Failed };
    std::atomic<LoadState> m_loadState = LoadState::Ready;
    std::unique_ptr<SaveSchedule> m_saveSchedule; // main thread
    std::function<void()> m_changedHandler;

    std::unique_ptr<QObject> m_context; // main thread: the observers' context
    std::vector<platform::ObserverToken> m_observers;
    std::unique_ptr<MetadataQuery> m_query;
    std::unique_ptr<BundleArrivals> m_arrivals; // main thread, while discovery runs
    std::unique_ptr<BundleIntake> m_intake;
    std::unique_ptr<MediaPlaces> m_places;
    QString m_ownFolder; // the catalogue file's folder, at its real place
    std::function<bool(const QString&)> m_searchScope;
    platform::OperationQueue m_saveQueue { QStringLiteral("Catalogue save") }; // serial
};

} // namespace qy
