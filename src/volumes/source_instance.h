#pragma once

#include "model/bargraph_data_source.h"
#include "platform/notification_center.h"
#include "volumes/folder_scanner_delegate.h"
#include "volumes/source_sizes.h"
#include "volumes/volume_source.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QObject;

namespace qy {

class ESEvents;
class FolderScanner;
class Volume;

// A folder on a volume whose catalogue items are listed together: one row of
// the sources list. Every volume has a root source for the whole volume (its
// path below the mount point is empty or "/"); further sources stand for
// folders. A folder source follows its folder when it is renamed or moved
// while the volume is mounted (through an inotify watch, without holding the
// folder open), finds it again by its bookmark after a move while the volume
// was away, and is marked missing when the folder is gone or in a Trash; it
// never turns into a whole-volume source. A source decides which of its
// volume's items lie in it, scans its folder for library and cache bundles on
// request, and keeps the sizes its bar graph shows.
//
// Thread safety: every member may be called from any thread. Online status,
// the folder watch, the hand-over of scan results and published sizes are
// handled on the main thread. The source lock guards the fields and is never held while calling
// out.
class SourceInstance : public VolumeSource,
                       public FolderScannerDelegate,
                       public BargraphDataSource,
                       public std::enable_shared_from_this<SourceInstance> {
public:
    static inline const QString ArchiveClassName = QStringLiteral("QYSourceInstance");
    static inline const QString ChangedNotification = QStringLiteral("SourceChangedNotification");
    static inline const QString DisconnectedIcon = QStringLiteral("picto-disconnected");
    static inline const QString MissingFolderIcon = QStringLiteral("picto-dossier-introuvable");
    static constexpr int SizesDelayMs = 2000;
    static constexpr double WatchLatency = 1.0;

    // How the source makes catalogue items for the bundles a scan finds. Called
    // off the main thread; the item made is not catalogued yet.
    struct ItemFactory {
        // Whether a library bundle at this absolute path belongs in the catalogue.
        std::function<bool(const QString& path)> acceptsLibrary;
        std::function<std::shared_ptr<RootItem>(
            const QString& pathFromMountPoint, const std::shared_ptr<Volume>&)>
            makeLibrary;
        // Null until a kind of item for caches is installed: caches are then skipped.
        std::function<std::shared_ptr<RootItem>(
            const QString& pathFromMountPoint, const std::shared_ptr<Volume>&)>
            makeCache;
    };
    // Libraries are made by the library model unless another factory is set.
    static ItemFactory itemFactory();
    static void setItemFactory(ItemFactory factory);

    // Takes the bundles a scan found (absolute paths, in the order found) on
    // the main thread, places them by bundleToCatalogue() and has their items
    // made by makeItem() off it, catalogues them, then calls done on the
    // main thread. The catalogue installs it; until then scans catalogue
    // nothing.
    using BundleIntake = std::function<void(const std::shared_ptr<SourceInstance>& source,
        const QStringList& bundlePaths, std::function<void()> done)>;
    static void setBundleIntake(BundleIntake intake);

    // A found bundle the source catalogues.
    struct FoundBundle {
        QString pathFromMountPoint;
        bool cache = false;
    };
    // None for a bundle the source leaves out (refused, off its volume, a
    // cache with no kind of item for it) or that its volume holds already
    // (one marked missing is then marked present). Reads the disk: off the
    // main thread.
    std::optional<FoundBundle> bundleToCatalogue(const QString& bundlePath) const;
    // A new item for the bundle, not catalogued yet; null when none is made.
    // Reads the bundle: off the main thread.
    std::shared_ptr<RootItem> makeItem(const FoundBundle& bundle) const;

    // A new source for the folder at pathFromMountPoint on the volume (empty or
    // "/" for the whole volume). When the discovery crawl does not cover the
    // volume, the folder is scanned at once, unless scanUncovered is false
    // (the root source of a disk that only media led to: nothing asked for
    // its bundles, which are the crawl's, where it goes).
    static std::shared_ptr<SourceInstance> create(
        const std::shared_ptr<VolumeInstance>& volume, const QString& pathFromMountPoint, bool scanUncovered = true);
    // An empty source, for decoding; the volume is set when it is decoded.
    SourceInstance();
    ~SourceInstance() override;
    SourceInstance(const SourceInstance&) = delete;
    SourceInstance& operator=(const SourceInstance&) = delete;

    static void registerArchiveClass();

    // VolumeSource.
    void setVolume(const std::shared_ptr<VolumeInstance>& volume) override;
    void reactToOnlineStatus() override;
    std::vector<std::shared_ptr<RootItem>> rootItems() const override;

    // The owning volume (held weakly: the volume owns its sources).
    std::shared_ptr<VolumeInstance> volume() const;
    QString pathFromMountPoint() const;
    // The folder: the volume's mount point joined with pathFromMountPoint.
    QString path() const;
    bool mountPointIsRoot() const;
    QByteArray bookmarkData() const;
    bool active() const;
    void setActive(bool active);
    bool isMissing() const;
    int64_t userSortOrder() const;
    void setUserSortOrder(int64_t order);
    int64_t selectedState() const;
    void setSelectedState(int64_t state);
    // Never set: no source is ejected on its own.
    bool ejectable() const { return false; }
    // The row icon: DisconnectedIcon, MissingFolderIcon, or empty for the
    // file manager's icon of path().
    QString iconName() const;

    // Records where the folder is now below the mount point; logged and left
    // empty when the folder cannot be found.
    void updateBookmarkData();

    // The volume's items that lie in the folder; items in the source are
    // marked displayed when the source is active. Placeholders are never
    // listed.
    void refreshRootItemsForThisSource();
    bool containsRootItem(const std::shared_ptr<RootItem>& item) const;

    // Row texts and states.
    QString displayName() const;
    QString infoLabel() const;
    QString gainLabel() const;
    bool accessible() const;
    bool iconAccessible() const;
    bool scanning() const;
    bool shouldDisplayScanButton() const;
    // Calls fn on the context's thread after any change the row shows (state,
    // path, scanning, sizes); ends with the context.
    platform::ObserverToken observeChanges(QObject* context, std::function<void()> fn);

    // Scans the folder for library and cache bundles (volume online only).
    // The source is scanning until the bundles found are catalogued.
    void scan();
    void cancelScan();
    void folderScannerFoundBundle(FolderScanner& scanner, const QString& bundlePath) override;

    // Following the folder (main thread).
    void observeForFolderChanges();
    void stopObservingForFolderChanges();
    bool isObservingFolder() const;
    // Where the folder is now (absolute), found by its bookmark; empty when
    // it cannot be found.
    QString getCurrentPath() const;

    // Sizes. With now, measures at once on the calling thread; otherwise
    // measures on the main thread 2 seconds after the first of any number of
    // requests. An immediate request drops a pending one.
    void recacheSizesImmediately(bool now);
    void recacheSizes();
    SourceSizes sizes() const;
    uint64_t totalSize() const;
    uint64_t gain() const;
    uint64_t potentialGain() const;
    // Finished measurements so far.
    int64_t recachedCount() const;

    // BargraphDataSource.
    uint64_t barGraphTotalSize() const override;
    double barGraphKeptPercent(GeneratedMediaKind kind) const override;
    double barGraphDeletedPercent(GeneratedMediaKind kind) const override;

    // Archivable.
    QString archiveClassName() const override;
    void encode(platform::KeyedArchiver& archiver) const override;
    void decode(platform::KeyedUnarchiver& unarchiver) override;

private:
    struct Watch;

    void reactToOnlineStatusOnMain();
    void folderPresent();
    // Looks for the folder by its bookmark in the background, then calls
    // then on the main thread while the volume is online.
    void locateFolder(std::function<void(SourceInstance&, const QString& found)> then);
    // Takes a found folder as the source's; false when it is no place for it.
    bool adoptFoundFolder(const QString& found);
    void folderMoved();
    void followMove(const QString& before, const QString& found);
    // Stores a path found on the volume; false when it lies outside the mount point.
    bool storeFoundPath(const QString& absolutePath);
    void setMissing(bool missing, const QString& iconName);
    void changed();
    void publishSizes(const SourceSizes& sizes);
    std::shared_ptr<FolderScanner> scanner();
    // Hands the bundles found so far to the intake (main thread).
    void handOverFoundBundles();

    mutable std::recursive_mutex m_mutex; // the source lock
    std::weak_ptr<VolumeInstance> m_volume;
    QString m_pathFromMountPoint;
    QByteArray m_bookmarkData;
    bool m_active = true;
    bool m_isMissing = false;
    QString m_iconName;
    int64_t m_userSortOrder = 0;
    int64_t m_selectedState = 0;
    std::vector<std::shared_ptr<RootItem>> m_rootItems;
    std::shared_ptr<FolderScanner> m_scanner;
    QStringList m_foundBundles; // found, not handed to the intake yet
    int m_bundleBatchesCataloguing = 0;
    std::unique_ptr<Watch> m_watch; // main thread only

    SourceSizes m_sizes;
    uint64_t m_totalSize = 0;
    int64_t m_recached = 0;
    bool m_sizesPending = false;
    uint64_t m_sizesRequest = 0; // identifies the pending delayed request

    platform::NotificationCenter m_changes;
};

} // namespace qy
