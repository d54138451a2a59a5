#pragma once

#include "model/root_item.h"
#include "model/volume.h"
#include "platform/archivable.h"
#include "platform/result.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qy {

class VolumeSource;

// One disk volume of the catalogue, mounted now or only remembered: the
// start-up disk, an external disk, a disk image or a network share. It knows
// its identity, where it is mounted, whether it is online, its name, kind,
// Trash and free space; it owns the volume's sources, its catalogue items,
// its physical media folders and its group of external originals, and one
// serial disk queue on which all slow disk work for the volume runs.
//
// It follows the disk through mounts, unmounts and moves of its mount point
// (recognised by identity, never by name or place), posts
// "VolumeStateChangeNotification" after handling one, and tells everything
// it owns when its online state changes. While online it watches the trees
// of its catalogued bundles (and, through them, the folders holding them)
// with one event stream, as far as the bundle watch scope goes, and hands
// each event to its items. Trees the kernel's limit of watches leaves
// unwatched, whole or in part, are logged once and measured again by each
// periodic refresh instead.
//
// Its physical media folders and group of external originals are the
// model's VolumePhysicalMedia of the volume, archived with it.
//
// Thread safety: every member may be called from any thread. The volume lock
// guards the fields and the item and source lists and is never held while
// calling out. Timers and the event stream live on the main thread.
class VolumeInstance : public Volume, public platform::Archivable, public std::enable_shared_from_this<VolumeInstance> {
public:
    static inline const QString ArchiveClassName = QStringLiteral("QYVolumeInstance");
    static inline const QString StateChangeNotification = QStringLiteral("VolumeStateChangeNotification");
    // Posted with the volume after a source was added or removed.
    static inline const QString SourcesChangedNotification = QStringLiteral("VolumeSourcesChangedNotification");
    // Posted with the volume when a reading of its free space differs from the last one.
    static inline const QString FreeSpaceChangedNotification = QStringLiteral("VolumeFreeSpaceChangedNotification");
    static constexpr int FreeSpaceIntervalMs = 3000;

    // The volume holding path, online now; its marker is written when it has
    // none. Null when no mounted disk holds the path.
    static std::shared_ptr<VolumeInstance> create(const QString& path);
    // An offline volume with nothing, for decoding.
    VolumeInstance();
    ~VolumeInstance() override;
    VolumeInstance(const VolumeInstance&) = delete;
    VolumeInstance& operator=(const VolumeInstance&) = delete;

    // Registers the volume classes with the keyed unarchiver.
    static void registerArchiveClass();

    // Volume.
    bool online() const override;
    QString mountPoint() const override;
    QString lastSeenMountPoint() const override;
    QString displayName() const override;
    std::vector<std::shared_ptr<RootItem>> rootItems() const override;
    platform::OperationQueue* diskOpQueue() const override;
    void rootItemMoved() override;

    QString identifier() const;
    bool isSystemDisk() const;
    bool ejectable() const;
    bool hasTrash() const;
    bool diskImage() const;
    QString pathToDiskImage() const;
    QByteArray bookmarkDataForPathToDiskImage() const;
    bool seemsToBeNetwork() const;
    bool shouldDisplayScanButton() const;
    QString volumeKind() const;
    quint64 freeSpace() const;
    bool rootSourceRemoved() const;
    void setRootSourceRemoved(bool removed);
    // Whether the path lies on this volume, by its current mount point.
    bool isParentOfPath(const QString& path) const;
    virtual QString description() const;

    // Online state. setOnline may be called from any thread: the disk is
    // read there, and the event stream, the free-space poll and the items'
    // reactToOnlineStatus are set up on the main thread afterwards.
    virtual void setOnline(bool online);
    // Tells the sources, the physical media folders, the external group and
    // the items, in that order.
    virtual void reactToOnlineStatus();
    // The mount point of the mounted disk that carries this volume's
    // identity; empty when none does.
    virtual QString getMountPoint() const;

    // Reads the free space of the mount point now; announces a change.
    virtual void getFreeDiskSpace();
    // (Re)starts the poll of the free space every 3 seconds.
    virtual void setupFreeSpaceTester();

    // Unmounts the disk through UDisks2 and powers its drive off where it
    // allows; done is called on the main thread with the outcome. Answers
    // false, doing nothing, when the volume cannot be ejected.
    virtual bool eject(std::function<void(const Status&)> done = {});

    // Whether the discovery crawl covers the volume, so no manual scan is
    // needed. The test runs in the background; completion is always called,
    // on a background thread, and the state is set on the main thread.
    virtual bool isSpotlightIndexingEnabled() const;
    void testForSpotlightIndexing(std::function<void(bool indexed)> completion);
    // Tells which mount points the discovery crawl covers; none until set.
    static void setDiscoveryCoverage(std::function<bool(const QString& mountPoint)> covers);

    // The image file behind a disk mounted from one (a loop device), or empty.
    static QString pathToDiskImageWithMountPoint(const QString& mountPoint);

    // Mount reports of the desktop (main thread).
    virtual void volumeMounted(const QString& mountPoint, const QString& identity);
    virtual void volumeUnmounted(const QString& mountPoint);
    virtual void volumeRenamed(const QString& oldMountPoint, const QString& newMountPoint, const QString& identity);

    // Catalogue items. Adding and removing post "RootItemAddedNotification"
    // and "RootItemRemovedNotification" with the item; a library takes its
    // media folder items with it.
    void addRootItem(const std::shared_ptr<RootItem>& item);
    void removeRootItem(const std::shared_ptr<RootItem>& item);
    // The item at pathFromMountPoint, or null.
    std::shared_ptr<RootItem> rootItemWithPath(const QString& pathFromMountPoint) const;

    // Sources. Adding and removing one announce the change.
    std::vector<std::shared_ptr<VolumeSource>> sources() const;
    void addSource(const std::shared_ptr<VolumeSource>& source);
    // Inserts at index (appends when index is past the end).
    void insertSource(const std::shared_ptr<VolumeSource>& source, size_t index);
    // Removes the source, then the libraries and caches no source lists any more.
    void removeSource(const std::shared_ptr<VolumeSource>& source);
    // Removes and tears down every library and cache that no source lists.
    void removeOrphanedLibraries();
    // Brings the external-media group items up to date with the volume's
    // external originals: per library with grouping, else one group of the
    // present and one of the missing files. Only the files changed since the
    // last call are read again, and only the groups they are in are made
    // anew; the others stay the same items.
    void createExternalMediaGroups(bool grouping);
    // Rebuilds the placeholder rows of the caches that the displayed
    // libraries passing the outline's filters keep apart and that cannot be
    // found.
    void createPlaceholders();
    // Removes and tears down the media folder items and external-media
    // groups whose library is gone or torn down (the volume-wide groups made
    // without grouping have none and stay).
    void removeOrphanedExternals();

    // The folders the event stream watches (the catalogued bundles) and the
    // inotify watches it takes for them.
    QStringList watchedPaths() const;
    int watchCount() const;
    // Whether items wait to be watched.
    bool watchUpdatePending() const;
    // Whether the stream watches the tree at path (an item's folder) as far
    // as the bundle watch scope goes; not while the watch limit leaves some
    // of it unwatched, nor before the tree's turn to be watched came.
    bool watchesWhole(const QString& path) const;
    // While it does, the turn at which its watches were last set up
    // (WatchTurns: a number that changes whenever they are set up again, when
    // events were lost, the tree's place changed or the limit that left it
    // out in part let go); 0 while it does not.
    quint64 wholeWatchTurn(const QString& path) const;
    // Whether others may write the disk behind its mount's back (a network
    // share, a FUSE file system: MountTable::isWrittenElsewhere), where the
    // watches report only what this machine writes through the mount.
    bool writtenElsewhere() const;
    // wholeWatchTurn() where the watches report every change in the tree;
    // 0 where others may write it: there it is compared whole in turn,
    // whatever watches it holds.
    quint64 reportingWatchTurn(const QString& path) const;
    // Tells one of its items to catch up with the changes its watches do not
    // report (main thread).
    void refreshUnwatched(RootItem& item, RootItem::LookDone done);
    // Looks again, on the disk queue, at the next of the volume's external
    // originals in the order of their identifiers: at most count, after the
    // one whose identifier is `after` (from the first when it is empty). A
    // change found is told ("ExternalOriginalChanged"). done gets, once and
    // on any thread, the identifier of the last one looked at (empty once the
    // last of all was) and the processor time the look took.
    using OriginalsLookDone = std::function<void(const QString& last, qint64 processorNs)>;
    void checkExternalOriginals(const QString& after, size_t count, OriginalsLookDone done);
    // Whether the volume has external originals to look at.
    bool hasExternalOriginals() const;
    // Where the budget of watches leaves trees out, the trees left out first
    // take the watches the kernel grants again (the user's other
    // applications gave theirs back), in their order (see bundleTrees: open
    // in Final Cut Pro, then changed most recently); where none is granted,
    // gives the watches of the tree ranked last to the first one left out,
    // when that one ranks higher: one swap per call (main thread).
    void rebalanceWatches();

    // Decoded off the main thread (the catalogue read in the background),
    // the volume holds its main-thread work, mount events among it, until
    // the catalogue takes it in: this runs that work, in order (main thread).
    void releaseWorkHeldWhileLoading();
    // The part of that work that need not wait: the physical media folders'
    // and the items' reaction to the volume's state (it reads the disk and
    // goes through every event), run on the loading thread once the
    // catalogue is linked. The sources still react when the work is released.
    void reactWhileLoading();

    // Archivable.
    QString archiveClassName() const override;
    void encode(platform::KeyedArchiver& archiver) const override;
    void decode(platform::KeyedUnarchiver& unarchiver) override;

protected:
    struct MainThreadParts;

    // Describes the disk at the mount point: name, kind, network, disk image.
    void setupFromMountPoint();
    // Disk facts of a volume that went online (calling thread), then the
    // event stream and the poll (main thread).
    virtual void onlineSetup();
    // setOnline, running then on the main thread once everything is set up.
    void setOnline(bool online, std::function<void()> then);
    void post(const QString& name);
    // Posts unless the volume is still being made (not yet held by a shared pointer).
    void postIfShared(const QString& name);
    // Runs fn on the main thread with the volume, if it still exists; held
    // while the volume is being loaded off the main thread.
    void onMainWithSelf(std::function<void(VolumeInstance&)> fn);
    void setDisplayName(const QString& name);
    void setMountPoints(const QString& mountPoint, bool lastSeenToo);
    void setOnlineFlag(bool online);
    // Rebuilds the event stream over the current items (main thread).
    void restartEventStream();
    // Watches the trees of items added since the last update and drops those
    // of items gone (main thread); soon after, once, for a burst of changes.
    void updateEventStream();
    // itemsChanged: items came, went or moved, and the trees are listed
    // again; else the update goes on with the trees listed.
    void scheduleEventStreamUpdate(bool itemsChanged = true);
    void stopWatching();
    // The two parts of reactToOnlineStatus().
    void reactSourcesToOnlineStatus();
    void reactItemsToOnlineStatus();
    // Keeps the trees the stream could not watch whole; logs the first.
    void noteIncompleteTrees();
    // Where watches can be had again, the trees left out take them, in the
    // order given, for as long as they are granted; false when none could be.
    bool takeBackWatches(const QStringList& ranked, const QSet<QString>& listed);
    void subscribeToMountEvents();

    mutable std::recursive_mutex m_mutex; // the volume lock
    std::atomic<bool> m_online = false;
    bool m_ejectable = false;
    bool m_hasTrash = false;
    bool m_diskImage = false;
    bool m_shouldDisplayScanButton = false;
    bool m_seemsToBeNetwork = false;
    std::atomic<bool> m_writtenElsewhere = false;
    bool m_isSystemDisk = false;
    bool m_isSpotlightIndexingEnabled = false;
    bool m_rootSourceRemoved = false;
    std::atomic<quint64> m_freeSpace = 0;
    QString m_mountPoint;
    QString m_lastSeenMountPoint;
    QString m_volumeKind;
    QString m_pathToDiskImage;
    QByteArray m_bookmarkForDiskImage;
    QString m_displayName;
    QString m_identifier;
    std::vector<std::shared_ptr<VolumeSource>> m_sources;
    std::vector<std::shared_ptr<RootItem>> m_rootItems;
    bool m_externalGroupsPerLibrary = true; // how the external-media groups were last made
    struct ExternalGroups;
    std::mutex m_externalGroupsMutex; // one update of the groups at a time; taken before the volume lock
    std::unique_ptr<ExternalGroups> m_externalGroups;
    std::unique_ptr<platform::OperationQueue> m_diskOpQueue;
    // Main-thread objects: destroyed on the main thread.
    std::shared_ptr<MainThreadParts> m_mainThreadParts;
    quint64 m_mountObserver = 0;
    std::mutex m_heldMutex;
    bool m_holdingWhileLoading = false;
    bool m_itemReactionHeld = false; // for reactWhileLoading()
    bool m_itemsReactedWhileLoading = false; // the held work reacts with the sources only
    std::vector<std::function<void(VolumeInstance&)>> m_heldWhileLoading;
};

} // namespace qy
