#include "catalogue/catalogue.h"

#include "catalogue/bundle_arrivals.h"
#include "catalogue/bundle_intake.h"
#include "catalogue/media_places.h"
#include "catalogue/metadata_query.h"
#include "catalogue/save_schedule.h"

#include "logging/log.h"
#include "model/bundle_layout.h"
#include "model/cache_instance.h"
#include "model/event_external_media.h"
#include "model/event_instance.h"
#include "model/external_file_reference.h"
#include "model/file_tree.h"
#include "model/library_instance.h"
#include "model/media_folder_event_instance.h"
#include "model/media_folder_instance.h"
#include "model/model_notifications.h"
#include "model/model_setup.h"
#include "model/mount_path.h"
#include "model/physical_external_file.h"
#include "model/physical_media_folder.h"
#include "model/physical_originals_group.h"
#include "model/project_instance.h"
#include "model/volume_physical_media.h"
#include "platform/dispatch.h"
#include "platform/keyed_unarchiver.h"
#include "platform/mount_table.h"
#include "platform/operation_queue.h"
#include "platform/path_bytes.h"
#include "platform/property_list.h"
#include "platform/real_path.h"
#include "volumes/never_seen_volume_instance.h"
#include "volumes/source_instance.h"
#include "volumes/volume_identity.h"
#include "volumes/volume_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QObject>
#include <QSet>

#include <algorithm>
#include <mutex>
#include <set>
#include <typeinfo>

#include <malloc.h>

namespace qy {

namespace {

// Hands the memory freed in the process's heaps back to the system: the C
// library keeps it for later allocations otherwise, and a large catalogue's
// load or save frees hundreds of megabytes at once.
void returnFreedMemory()
{
    ::malloc_trim(0);
}

// Every heap gives back what is free at its top beyond a few megabytes as it
// frees, the worker threads' heaps too. By default the C library raises that
// threshold as large blocks come and go (up to 64 MB a heap), and after a
// large catalogue's first pass the measuring threads' heaps each kept up to
// tens of megabytes at rest. Setting it also fixes the size from which
// blocks come straight from the system at the largest the default reaches.
void keepHeapsTrimmed()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
        ::mallopt(M_TRIM_THRESHOLD, 4 << 20);
    });
}

const QString kLibraryExtension = QStringLiteral(".fcpbundle");
const QString kCacheExtension = QStringLiteral(".fcpcache");
constexpr int64_t kSystemRootSourceOrder = -2;
constexpr int64_t kRootSourceOrder = -3;
bool isExactly(const RootItem& item, const std::type_info& type)
{
    return typeid(item) == type;
}

bool isNeverSeen(const VolumeInstance& volume)
{
    return dynamic_cast<const NeverSeenVolumeInstance*>(&volume);
}

bool isRootSourcePath(const QString& pathFromMountPoint)
{
    return pathFromMountPoint.isEmpty() || pathFromMountPoint == QLatin1String("/");
}

std::shared_ptr<SourceInstance> sourceOf(const std::shared_ptr<VolumeSource>& source)
{
    return std::dynamic_pointer_cast<SourceInstance>(source);
}

QString mountPointOf(const VolumeInstance& volume)
{
    return volume.online() ? volume.mountPoint() : volume.lastSeenMountPoint();
}

// Where bundles arriving are looked for: beside the catalogued ones, and in
// the sources' folders (the whole volume's for a root source, but for the
// start-up disk's), on the mounted volumes the crawl covers; and which of
// those volumes other machines write too.
BundleArrivals::Places arrivalPlaces(const Catalogue& catalogue)
{
    BundleArrivals::Places places;
    std::set<QString> folders;
    for (const auto& volume : catalogue.volumes()) {
        if (!volume->online() || isNeverSeen(*volume) || !catalogue.searchCovers(volume->mountPoint()))
            continue;
        if (volume->writtenElsewhere())
            places.writtenElsewhere.append(volume->mountPoint());
        for (const auto& item : volume->rootItems()) {
            if (!std::dynamic_pointer_cast<LibraryInstance>(item))
                continue;
            if (const QString path = item->fullPath(); !path.isEmpty())
                folders.insert(QFileInfo(path).path());
        }
        for (const auto& source : volume->sources()) {
            const auto folder = sourceOf(source);
            if (!folder || folder->isMissing())
                continue;
            if (!folder->mountPointIsRoot())
                places.trees.append(folder->path());
            else if (volume->isSystemDisk())
                folders.insert(volume->mountPoint()); // a whole system's tree is the crawl's
            else
                places.trees.append(volume->mountPoint());
        }
    }
    for (const QString& folder : folders)
        places.folders.append(folder);
    return places;
}

// The online volume whose mount point holds the path (the deepest one), and
// the path from there.
std::pair<std::shared_ptr<VolumeInstance>, QString> volumeHolding(const Catalogue& catalogue, const QString& path)
{
    std::shared_ptr<VolumeInstance> volume;
    QString relative;
    for (const auto& candidate : catalogue.volumes()) {
        if (!candidate->online())
            continue;
        const auto inside = MountPath::relativeToMountPoint(path, candidate->mountPoint());
        if (inside && (!volume || candidate->mountPoint().size() > volume->mountPoint().size())) {
            volume = candidate;
            relative = *inside;
        }
    }
    return { volume, relative };
}

// Whether the bundle has an item, at its path or, renamed or moved on its
// disk, as the same folder with the same library identifier.
bool holdsBundle(const Catalogue& catalogue, const QString& bundlePath)
{
    const auto [volume, relative] = volumeHolding(catalogue, bundlePath);
    if (!volume)
        return false;
    if (volume->rootItemWithPath(relative))
        return true;
    const FileFacts facts = FileTree::factsOf(bundlePath);
    const Result<QVariant> settings
        = platform::readPropertyList(QDir(bundlePath).filePath(BundleLayout::SettingsPlist));
    const QString libraryID
        = settings ? settings->toMap().value(BundleLayout::SettingsLibraryID).toString() : QString();
    if (!facts.exists || libraryID.isEmpty())
        return false;
    for (const auto& item : volume->rootItems()) {
        const auto library = std::dynamic_pointer_cast<LibraryInstance>(item);
        if (library && library->fileSystemFileNumber() == facts.inode && library->libraryID() == libraryID)
            return true;
    }
    return false;
}

// How far the item of a bundle copied in is; measured again on request.
BundleArrivals::Following followArrival(const Catalogue& catalogue, const QString& bundlePath, bool measure)
{
    const auto [volume, relative] = volumeHolding(catalogue, bundlePath);
    const auto library = volume ? std::dynamic_pointer_cast<LibraryInstance>(volume->rootItemWithPath(relative)) : nullptr;
    if (!library)
        return BundleArrivals::Following::NotCatalogued;
    if (measure)
        library->measureAgain();
    if (!volume->watchedPaths().contains(QDir::cleanPath(library->fullPath())))
        return BundleArrivals::Following::Catalogued;
    // On a share its watches hear only this computer: it is left to the comparisons.
    return volume->reportingWatchTurn(library->fullPath()) != 0 ? BundleArrivals::Following::Watched
                                                                : BundleArrivals::Following::LeftUnwatched;
}

// Whether the volume holds an item of that kind at that path.
bool holdsTwin(const std::vector<std::shared_ptr<RootItem>>& items, const VolumeInstance& volume, const RootItem& item)
{
    return std::any_of(items.begin(), items.end(), [&](const std::shared_ptr<RootItem>& held) {
        return typeid(*held) == typeid(item)
            && Catalogue::samePath(volume.volumeKind(), held->pathFromMountPoint(), item.pathFromMountPoint());
    });
}

// A path below a volume's mount point seen through a mount of one of its
// folders, from the volume's mount point: below that folder ("/" for the
// whole volume).
QString belowFolder(const QString& folder, const QString& pathFromMount)
{
    if (isRootSourcePath(folder))
        return pathFromMount;
    return isRootSourcePath(pathFromMount) ? folder : folder + pathFromMount;
}

// Has the volume's disk queue look at its external originals (their sizes,
// whether they are there).
void checkExternalOriginalsOnQueue(const std::shared_ptr<VolumeInstance>& volume)
{
    if (!volume->diskOpQueue())
        return;
    auto media = VolumePhysicalMedia::of(volume);
    volume->diskOpQueue()->addOperation(
        [media](platform::Operation& operation) { media->checkExternalOriginals([&] { return operation.isCancelled(); }); });
}

// Points the references of a file at its twin, which stays.
void referToTwin(PhysicalExternalFile& file, const std::shared_ptr<PhysicalExternalFile>& twin)
{
    for (const auto& reference : file.externalFileReferences()) {
        reference->setPhysicalFile(twin);
        reference->setPhysicalFileUUID(twin->identifier());
        twin->addExternalFileReference(reference);
    }
}

// Empties a volume that is the keeper's disk seen through another mount of
// it into the keeper (see Catalogue::mergeTwinVolumes): a mount of the
// keeper's folder (from its mount point; "/" for the whole disk), below
// which the twin's paths are taken.
void handOverTwin(VolumeInstance& twin, VolumeInstance& keeper, const QString& folder)
{
    LGLogInfo("%@ is %@ seen through another mount: one volume for both", twin.description(), keeper.description());
    const bool wholeDisk = isRootSourcePath(folder);
    const auto keeperItems = keeper.rootItems();
    const auto items = twin.rootItems();
    for (const auto& item : items) {
        if (!isExactly(*item, typeid(LibraryInstance)) && !isExactly(*item, typeid(CacheInstance)))
            continue;
        // A library's media folder rows go with it, or leave with it.
        std::vector<std::shared_ptr<RootItem>> folders;
        for (const auto& other : items) {
            const auto* mediaFolder = dynamic_cast<const MediaFolderInstance*>(other.get());
            if (mediaFolder && mediaFolder->library() == item)
                folders.push_back(other);
        }
        twin.removeRootItem(item);
        for (const auto& mediaFolder : folders)
            twin.removeRootItem(mediaFolder);
        item->setPathFromMountPoint(belowFolder(folder, item->pathFromMountPoint()));
        if (holdsTwin(keeperItems, keeper, *item)) {
            item->tearDown();
            for (const auto& mediaFolder : folders)
                mediaFolder->tearDown();
            continue;
        }
        keeper.addRootItem(item);
        for (const auto& mediaFolder : folders)
            keeper.addRootItem(mediaFolder);
    }
    // The other rows are made again from the volume's media.
    for (const auto& item : twin.rootItems()) {
        twin.removeRootItem(item);
        item->tearDown();
    }
    for (const auto& source : twin.sources()) {
        const auto from = sourceOf(source);
        twin.removeSource(source);
        // The root of a folder's mount is no source the user chose on the disk.
        if (!from || (!wholeDisk && isRootSourcePath(from->pathFromMountPoint())))
            continue;
        const QString path = belowFolder(folder, from->pathFromMountPoint());
        const auto keeperSources = keeper.sources();
        const bool held = std::any_of(
            keeperSources.begin(), keeperSources.end(), [&](const std::shared_ptr<VolumeSource>& other) {
                const auto kept = sourceOf(other);
                return kept
                    && ((isRootSourcePath(kept->pathFromMountPoint()) && isRootSourcePath(path))
                        || Catalogue::samePath(keeper.volumeKind(), kept->pathFromMountPoint(), path));
            });
        if (held)
            continue;
        if (wholeDisk) {
            keeper.addSource(source);
            continue;
        }
        const auto moved = SourceInstance::create(
            std::static_pointer_cast<VolumeInstance>(keeper.shared_from_this()), path);
        moved->setUserSortOrder(from->userSortOrder());
        keeper.addSource(moved);
    }
    const auto ours = VolumePhysicalMedia::of(twin.shared_from_this());
    const auto theirs = VolumePhysicalMedia::of(keeper.shared_from_this());
    for (const auto& mediaFolder : ours->physicalMediaFolders()) {
        ours->removePhysicalMediaFolder(*mediaFolder);
        mediaFolder->setPathFromMountPoint(belowFolder(folder, mediaFolder->pathFromMountPoint()));
        if (!theirs->mediaFolderWithPath(mediaFolder->pathFromMountPoint()))
            theirs->addPhysicalMediaFolder(mediaFolder);
    }
    const auto theirGroup = theirs->externalMediaGroup();
    for (const auto& file : ours->externalMediaGroup()->physicalFiles()) {
        ours->externalMediaGroup()->removePhysicalFile(file);
        const QString path = belowFolder(folder, file->pathFromPhysicalGroup());
        if (const auto held = theirGroup->fileWithPath(path)) {
            referToTwin(*file, held);
            continue;
        }
        file->setPathFromPhysicalGroup(path);
        theirGroup->addPhysicalFile(file);
    }
}

// The part of path before its last components suffix (from a mount point,
// beginning with "/"), or nothing when it does not end with them.
std::optional<QString> folderAbove(const QString& path, const QString& suffix)
{
    if (isRootSourcePath(suffix) || path.size() <= suffix.size() || !path.endsWith(suffix))
        return std::nullopt;
    return path.left(path.size() - suffix.size());
}

} // namespace

std::shared_ptr<Catalogue> Catalogue::create(const QString& dataFolder)
{
    keepHeapsTrimmed();
    // Work on other threads holds the catalogue while it runs (a bundle
    // looked up for the arrivals, a load) and may be the last to let it go:
    // it is then destroyed on the main thread, where its timers and contexts
    // live. Once let go it is expired for everyone, so nothing else uses it.
    std::shared_ptr<Catalogue> catalogue(new Catalogue(dataFolder), [](Catalogue* released) {
        if (platform::isMainThread() || !QCoreApplication::instance())
            delete released;
        else
            platform::onMain([released] { delete released; });
    });
    // What sources' scans find is catalogued as discovery's results are.
    SourceInstance::setBundleIntake([weak = std::weak_ptr<Catalogue>(catalogue)](
                                        const std::shared_ptr<SourceInstance>& source, const QStringList& paths,
                                        std::function<void()> done) {
        if (const auto self = weak.lock())
            self->m_intake->take(paths, source, [done](int) { done(); });
        else
            done();
    });
    catalogue->m_intake = std::make_unique<BundleIntake>(*catalogue);
    catalogue->m_places = std::make_unique<MediaPlaces>(*catalogue);
    // Sources added, removed or moved change where arriving bundles are looked for.
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const QString& name : { VolumeInstance::SourcesChangedNotification, SourceInstance::ChangedNotification }) {
        catalogue->m_observers.push_back(center.addObserver(name, nullptr, catalogue->m_context.get(),
            [weak = std::weak_ptr<Catalogue>(catalogue)](const platform::Notification&) {
                if (const auto self = weak.lock())
                    self->arrivalsChanged();
            }));
    }
    // The model tells of every change of what the file keeps: each makes the
    // file out of date, whoever asks for the save.
    for (const QString& name : { ModelNotifications::RootItemUpdated, ModelNotifications::RootItemUpdatedSizes,
             ModelNotifications::RootItemChanged, ModelNotifications::RootItemAdded,
             ModelNotifications::RootItemRemoved, ModelNotifications::ExternalOriginalChanged,
             VolumeInstance::SourcesChangedNotification, SourceInstance::ChangedNotification }) {
        catalogue->m_observers.push_back(center.addObserver(name, nullptr, catalogue->m_context.get(),
            [weak = std::weak_ptr<Catalogue>(catalogue)](const platform::Notification&) {
                if (const auto self = weak.lock())
                    ++self->m_changes;
            }));
    }
    return catalogue;
}

Catalogue::Catalogue(const QString& dataFolder)
    : m_file(dataFolder)
    , m_saveSchedule(std::make_unique<SaveSchedule>([this] { saveInBackground(); }, SaveDelayMs,
          LongestSaveWaitMs))
    , m_context(std::make_unique<QObject>())
    , m_ownFolder(platform::realPath(QFileInfo(m_file.path()).path()))
{
}

Catalogue::~Catalogue()
{
    // A save asked for is written; the queue would drop it.
    waitForSaves();
    // Their operations use the catalogue: they end first.
    m_places.reset();
    m_intake.reset();
    for (const auto& token : m_observers)
        platform::NotificationCenter::defaultCenter().removeObserver(token);
}

void Catalogue::registerArchiveClasses()
{
    installLibraryModel();
    VolumeInstance::registerArchiveClass();
    SourceInstance::registerArchiveClass();
}

std::vector<std::shared_ptr<VolumeInstance>> Catalogue::volumes() const
{
    std::lock_guard lock(m_mutex);
    return m_volumes;
}

std::shared_ptr<VolumeInstance> Catalogue::findVolume(
    const std::function<bool(const VolumeInstance&)>& match) const
{
    for (const auto& volume : volumes()) {
        if (match(*volume))
            return volume;
    }
    return nullptr;
}

// Registry.

QString Catalogue::expectedMountPoint(const QString& path) const
{
    // A remembered volume expected there.
    QString best;
    for (const auto& volume : volumes()) {
        const QString mountPoint = volume->lastSeenMountPoint();
        if (!mountPoint.isEmpty() && MountPath::relativeToMountPoint(path, mountPoint)
            && mountPoint.size() > best.size())
            best = mountPoint;
    }
    if (!best.isEmpty())
        return best;
    // Else the empty or missing folder where the disk is mounted: below the
    // deepest folder that exists, or that folder when it is empty.
    QString existing = path;
    QString below;
    while (existing != QLatin1String("/") && !platform::pathExists(existing)) {
        below = existing;
        existing = QFileInfo(existing).path();
    }
    if (const Result<QStringList> entries = platform::folderEntries(existing); !entries || entries->isEmpty())
        return existing;
    return below.isEmpty() ? existing : below;
}

std::shared_ptr<VolumeInstance> Catalogue::createOrReturnVolumeForPath(const QString& path, bool* wasCreated)
{
    if (wasCreated)
        *wasCreated = false;
    if (!QDir::isAbsolutePath(path))
        return nullptr;
    const QString clean = QDir::cleanPath(path);
    LGLogVerbose("Looking for volume for path: %@", clean);
    std::optional<VolumeIdentity::MountedVolume> mounted = VolumeIdentity::mountedVolumeOfPath(clean, true);
    if (mounted) {
        // The same disk, unless that volume is mounted elsewhere (a copy of the disk).
        const auto sameDisk = [](const VolumeInstance& v, const VolumeIdentity::MountedVolume& m) {
            return !isNeverSeen(v) && v.identifier() == m.identifier && !(v.online() && v.mountPoint() != m.mountPoint);
        };
        const auto known = [&] { return findVolume([&](const VolumeInstance& v) { return sameDisk(v, *mounted); }); };
        if (auto volume = known())
            return volume;
        // One thread makes the volume of a disk, the others then find it,
        // under the identity it ended with (a duplicate's is renewed). The
        // main thread waits for no disk: the check below keeps it to one
        // volume per identity all the same.
        std::optional<KeyedMutex::Guard> making;
        if (!platform::isMainThread())
            making.emplace(m_volumeCreation.lock(mounted->mountPoint));
        mounted = VolumeIdentity::mountedVolumeOfPath(clean, true);
        if (!mounted)
            return nullptr;
        if (auto volume = known())
            return volume;
        // Made outside the catalogue lock (it reads the disk).
        auto made = VolumeInstance::create(clean);
        if (!made)
            return nullptr;
        {
            std::lock_guard lock(m_mutex);
            // One volume per identity, whoever else adds volumes.
            const VolumeIdentity::MountedVolume madeDisk { made->mountPoint(), made->identifier() };
            for (const auto& volume : m_volumes) {
                if (sameDisk(*volume, madeDisk))
                    return volume;
            }
            m_volumes.push_back(made);
        }
        if (wasCreated)
            *wasCreated = true;
        LGLogInfo("Created Volume '%@' with id '%@' and mount point '%@' (for '%@')", made->displayName(),
            made->identifier(), made->lastSeenMountPoint(), clean);
        reconcileOnMain();
        // Media waiting elsewhere for this disk may lie on it.
        if (m_places)
            m_places->lookAgain();
        return made;
    }

    return neverSeenVolumeAt(expectedMountPoint(clean), clean, wasCreated);
}

std::shared_ptr<VolumeInstance> Catalogue::neverSeenVolumeAt(
    const QString& expected, const QString& forPath, bool* wasCreated)
{
    auto remembered = [&](const VolumeInstance& v) { return v.lastSeenMountPoint() == expected; };
    if (auto volume = findVolume(remembered))
        return volume;
    // Built whole, root source included, before other threads can see it.
    auto made = NeverSeenVolumeInstance::create(expected);
    made->setRootSourceRemoved(false);
    auto root = SourceInstance::create(made, QStringLiteral("/"));
    root->setUserSortOrder(kRootSourceOrder);
    made->addSource(root);
    {
        std::lock_guard lock(m_mutex);
        for (const auto& volume : m_volumes) {
            if (volume->lastSeenMountPoint() == expected)
                return volume;
        }
        m_volumes.push_back(made);
    }
    if (wasCreated)
        *wasCreated = true;
    LGLogInfo("Created NeverSeenVolume '%@' with mount point '%@' (for '%@')", made->displayName(), expected,
        forPath);
    renumberSourcePositions();
    return made;
}

std::shared_ptr<SourceInstance> Catalogue::createRootSourceForVolume(
    const std::shared_ptr<VolumeInstance>& volume, bool force, bool scanUncovered)
{
    if (!volume || (volume->rootSourceRemoved() && !force))
        return nullptr;
    std::shared_ptr<SourceInstance> root;
    {
        std::lock_guard lock(m_rootSourceMutex); // two threads make one root source
        for (const auto& source : volume->sources()) {
            auto folder = sourceOf(source);
            if (folder && isRootSourcePath(folder->pathFromMountPoint()))
                return folder;
        }
        volume->setRootSourceRemoved(false);
        root = SourceInstance::create(volume, QStringLiteral("/"), scanUncovered);
        const bool systemRoot = volume->isSystemDisk() && volume->mountPoint() == QLatin1String("/");
        root->setUserSortOrder(systemRoot ? kSystemRootSourceOrder : kRootSourceOrder);
        volume->addSource(root);
    }
    renumberSourcePositions();
    return root;
}

std::shared_ptr<RootItem> Catalogue::findItem(
    const VolumeInstance& volume, const QString& pathFromMountPoint, bool cache) const
{
    const std::type_info& kind = cache ? typeid(CacheInstance) : typeid(LibraryInstance);
    for (const auto& item : volume.rootItems()) {
        if (isExactly(*item, kind)
            && samePath(volume.volumeKind(), item->pathFromMountPoint(), pathFromMountPoint))
            return item;
    }
    return nullptr;
}

std::optional<Catalogue::Placement> Catalogue::placementOf(const QString& given)
{
    // One bundle, one place, whatever link or mount reached it.
    const QString clean = platform::realPath(given);
    const bool cache = clean.endsWith(kCacheExtension);
    if (!cache && !clean.endsWith(kLibraryExtension))
        return std::nullopt;
    if (!cache && !LibraryInstance::isAcceptableLibrary(clean))
        return std::nullopt;
    const auto volume = createOrReturnVolumeForPath(clean);
    if (!volume)
        return std::nullopt;
    const QString mountPoint = mountPointOf(*volume);
    const std::optional<QString> relative = MountPath::relativeToMountPoint(clean, mountPoint);
    if (!relative) {
        // Cutting the mount point's length from a path that does not start
        // with it would store a wrong place in the catalogue.
        LGLogError(
            "Path '%@' doesn't have mount point '%@' (Volume %@)", clean, mountPoint, volume->description());
        return std::nullopt;
    }
    return Placement { volume, *relative, cache };
}

std::shared_ptr<RootItem> Catalogue::foundAgain(const Placement& placement) const
{
    auto item = findItem(*placement.volume, placement.pathFromMountPoint, placement.cache);
    if (item && item->missing()) {
        item->setMissing(false);
        item->reactToOnlineStatus();
    }
    return item;
}

bool Catalogue::coveredBySource(const Placement& placement, bool forceRootSource)
{
    for (const auto& source : placement.volume->sources()) {
        auto folder = sourceOf(source);
        if (!folder)
            continue;
        QString prefix = folder->pathFromMountPoint();
        if (prefix.isEmpty())
            return true;
        if (!prefix.endsWith(QLatin1Char('/')))
            prefix += QLatin1Char('/');
        if (placement.pathFromMountPoint.startsWith(prefix))
            return true;
    }
    return createRootSourceForVolume(placement.volume, forceRootSource) != nullptr;
}

std::optional<Catalogue::Placement> Catalogue::newPlacementOf(const QString& path, const SourceInstance* source)
{
    if (source) {
        const auto volume = source->volume();
        const auto found = volume ? source->bundleToCatalogue(path) : std::nullopt;
        if (!found)
            return std::nullopt;
        return Placement { volume, found->pathFromMountPoint, found->cache };
    }
    std::optional<Placement> placement = placementOf(path);
    if (!placement || foundAgain(*placement) || !coveredBySource(*placement, false))
        return std::nullopt;
    return placement;
}

std::shared_ptr<RootItem> Catalogue::makeItem(const Placement& placement)
{
    if (placement.cache)
        return CacheInstance::create(placement.pathFromMountPoint, placement.volume);
    return LibraryInstance::createUncatalogued(placement.pathFromMountPoint, placement.volume);
}

std::shared_ptr<RootItem> Catalogue::addUnlessCatalogued(
    const Placement& placement, const std::shared_ptr<RootItem>& item)
{
    std::lock_guard lock(m_addMutex);
    if (auto twin = findItem(*placement.volume, placement.pathFromMountPoint, placement.cache)) {
        item->tearDown();
        return twin;
    }
    placement.volume->addRootItem(item);
    return item;
}

std::shared_ptr<RootItem> Catalogue::createOrReturnItemAtPath(
    const QString& path, bool forceRootSource, bool* wasCreated)
{
    if (wasCreated)
        *wasCreated = false;
    const std::optional<Placement> placement = placementOf(QDir::cleanPath(path));
    if (!placement)
        return nullptr;

    // One request per item at a time: a second one waits and finds the first's item.
    const auto key = std::make_pair(placement->volume.get(), placement->pathFromMountPoint.toCaseFolded());
    {
        std::unique_lock lock(m_mutex);
        m_itemMade.wait(lock, [&] { return !m_itemsBeingMade.count(key); });
        m_itemsBeingMade.insert(key);
    }
    auto release = [&] {
        {
            std::lock_guard lock(m_mutex);
            m_itemsBeingMade.erase(key);
        }
        m_itemMade.notify_all();
    };

    if (auto item = foundAgain(*placement)) {
        // Listed by a source like a new item: one moved out of its source's
        // folder would be shown by none, and dropped as orphaned at the next start.
        coveredBySource(*placement, forceRootSource);
        release();
        return item;
    }
    if (!coveredBySource(*placement, forceRootSource)) {
        release();
        return nullptr;
    }
    const auto made = makeItem(*placement);
    const auto item = addUnlessCatalogued(*placement, made);
    release();
    if (item == made) {
        arrivalsChanged();
        if (!placement->cache)
            std::static_pointer_cast<LibraryInstance>(made)->makeMediaFolderItem();
        if (wasCreated)
            *wasCreated = true;
    }
    return item;
}

bool Catalogue::samePath(const QString& fileSystemType, const QString& a, const QString& b)
{
    static const QSet<QString> caseInsensitive { QStringLiteral("vfat"), QStringLiteral("msdos"),
        QStringLiteral("exfat"), QStringLiteral("hfs"), QStringLiteral("hfsplus"), QStringLiteral("apfs"),
        QStringLiteral("cifs"), QStringLiteral("smb3"), QStringLiteral("smbfs"),
        QStringLiteral("fuseblk.exfat") };
    const bool ignoreCase = caseInsensitive.contains(fileSystemType.toLower());
    return a.compare(b, ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

void Catalogue::reconcileOnMain()
{
    std::weak_ptr<Catalogue> weak = weak_from_this();
    auto run = [weak] {
        if (auto self = weak.lock())
            self->reconcileNeverSeenVolumes();
    };
    if (platform::isMainThread())
        run();
    else
        platform::onMain(run);
}

void Catalogue::reconcileNeverSeenVolumes()
{
    const auto all = volumes();
    std::vector<std::shared_ptr<VolumeInstance>> converted;
    for (const auto& volume : all) {
        auto neverSeen = std::dynamic_pointer_cast<NeverSeenVolumeInstance>(volume);
        if (!neverSeen || neverSeen->converted())
            continue;
        // The one mounted volume at the expected place; handItemsTo checks it is the same disk.
        const QString expected = neverSeen->lastSeenMountPoint();
        auto real = findVolume([&](const VolumeInstance& v) {
            return !isNeverSeen(v) && v.online() && v.mountPoint() == expected;
        });
        if (!real)
            continue;
        const auto moved = neverSeen->handItemsTo(real);
        for (const auto& item : moved) {
            // An item found on the real volume meanwhile gives way to the catalogued one.
            for (const auto& twin : real->rootItems()) {
                if (twin != item && typeid(*twin) == typeid(*item)
                    && samePath(real->volumeKind(), twin->pathFromMountPoint(), item->pathFromMountPoint())) {
                    real->removeRootItem(twin);
                    twin->tearDown();
                }
            }
            if (auto mediaFolder = std::dynamic_pointer_cast<MediaFolderInstance>(item)) {
                for (const auto& event : mediaFolder->mediaFolderEvents())
                    event->updateEvent();
            }
        }
        if (!moved.empty())
            real->reactToOnlineStatus();
        if (neverSeen->converted()) {
            LGLogInfo("Merged %@ into %@", neverSeen->description(), real->description());
            converted.push_back(volume);
            // The media that waited for the disk is looked at where it now is.
            checkExternalOriginalsOnQueue(real);
        }
    }
    if (converted.empty())
        return;
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_volumes, [&](const auto& v) {
            return std::find(converted.begin(), converted.end(), v) != converted.end();
        });
    }
    for (const auto& volume : volumes()) {
        for (const auto& item : volume->rootItems()) {
            if (isExactly(*item, typeid(LibraryInstance)))
                std::static_pointer_cast<LibraryInstance>(item)->analyseSettingsPlist(true);
        }
    }
    renumberSourcePositions();
    changed();
}

void Catalogue::updateVolumes()
{
    reconcileNeverSeenVolumes();
    m_places->lookAgain();
    changed();
}

void Catalogue::volumeMountedForNeverSeenVolume(const std::shared_ptr<NeverSeenVolumeInstance>& neverSeen)
{
    if (!neverSeen)
        return;
    int64_t order = kRootSourceOrder;
    const auto sources = neverSeen->sources();
    if (!sources.empty()) {
        if (auto first = sourceOf(sources.front()))
            order = first->userSortOrder();
    }
    bool created = false;
    auto volume = createOrReturnVolumeForPath(neverSeen->lastSeenMountPoint(), &created);
    auto root = createRootSourceForVolume(volume, false);
    if (created && root) {
        root->setUserSortOrder(order);
        renumberSourcePositions();
    }
    updateVolumes();
}

void Catalogue::renumberSourcePositions()
{
    std::vector<std::shared_ptr<SourceInstance>> all;
    for (const auto& volume : volumes()) {
        for (const auto& source : volume->sources()) {
            if (auto folder = sourceOf(source))
                all.push_back(folder);
        }
    }
    // New first sources (-2) lead, new last ones (-3) follow the others.
    auto rank = [](int64_t order) {
        return order == kSystemRootSourceOrder ? 0 : order == kRootSourceOrder ? 2 : 1;
    };
    std::stable_sort(all.begin(), all.end(), [&](const auto& a, const auto& b) {
        const int64_t oa = a->userSortOrder();
        const int64_t ob = b->userSortOrder();
        return rank(oa) != rank(ob) ? rank(oa) < rank(ob) : oa < ob;
    });
    int64_t position = 0;
    for (const auto& source : all)
        source->setUserSortOrder(position++);
}

void Catalogue::observeVolumes()
{
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<Catalogue> weak = weak_from_this();
    m_observers.push_back(center.addObserver(VolumeInstance::StateChangeNotification, nullptr,
        m_context.get(), [weak](const platform::Notification&) {
            if (auto self = weak.lock())
                self->updateVolumes();
        }));
    m_observers.push_back(center.addObserver(NeverSeenVolumeInstance::MountedMatchingPathNotification,
        nullptr, m_context.get(), [weak](const platform::Notification& notification) {
            auto self = weak.lock();
            auto volume = std::dynamic_pointer_cast<NeverSeenVolumeInstance>(notification.objectAs<Volume>());
            if (self && volume)
                self->volumeMountedForNeverSeenVolume(volume);
        }));
    // A library found gone leaves its volume, or the next refresh of the
    // window would list it again and the next save keep it.
    m_observers.push_back(center.addObserver(ModelNotifications::RootItemRemoved, nullptr, m_context.get(),
        [weak](const platform::Notification& notification) {
            const auto library = std::dynamic_pointer_cast<LibraryInstance>(notification.objectAs<RootItem>());
            const auto volume = library ? std::dynamic_pointer_cast<VolumeInstance>(library->volume()) : nullptr;
            const auto self = weak.lock();
            if (!self || !volume || !library->isDeleted())
                return;
            const auto items = volume->rootItems();
            if (std::find(items.begin(), items.end(), library) == items.end())
                return;
            volume->removeRootItem(library);
            library->tearDown();
            self->saveLibraries();
        }));
}

// CatalogueRegistry.

std::shared_ptr<Volume> Catalogue::volumeForPath(const QString& path)
{
    return mediaVolumeOf(path, true);
}

bool Catalogue::placesOn(const QString& path, const Volume& volume)
{
    const auto placed = mediaVolumeOf(path, false);
    return placed && placed.get() == &volume;
}

std::shared_ptr<VolumeInstance> Catalogue::mediaVolumeOf(const QString& path, bool create)
{
    if (!QDir::isAbsolutePath(path))
        return nullptr;
    const QString clean = QDir::cleanPath(path);
    if (isOwnFile(clean)) {
        LGLogVerbose("%@ is a file of the catalogue's own: no media", clean);
        return nullptr;
    }
    if (platform::pathExists(clean)) {
        // On the disk mounted where it is; nothing outside the user's disks
        // (a system mount) is media.
        const QString mountPoint = platform::MountTable::current()->mountPointForPath(clean);
        if (mountPoint.isEmpty())
            return nullptr;
        if (create)
            return createOrReturnVolumeForPath(clean);
        return findVolume([&](const VolumeInstance& v) {
            return !isNeverSeen(v) && v.online() && v.mountPoint() == mountPoint;
        });
    }
    // Not there: the folders above it may lie on a disk that holds the mount
    // point of the disk it is on (an empty or missing folder), so their disk
    // is never taken for its own.
    if (auto known = knownVolumeHolding(clean))
        return known;
    return create ? neverSeenVolumeAt(expectedMountPoint(clean), clean, nullptr) : nullptr;
}

std::shared_ptr<VolumeInstance> Catalogue::knownVolumeHolding(const QString& path) const
{
    std::shared_ptr<VolumeInstance> best;
    qsizetype depth = -1;
    for (const auto& volume : volumes()) {
        const QString mountPoint = mountPointOf(*volume);
        if (mountPoint.isEmpty() || !MountPath::relativeToMountPoint(path, mountPoint))
            continue;
        if (mountPoint.size() > depth || (mountPoint.size() == depth && volume->online() && !best->online())) {
            best = volume;
            depth = mountPoint.size();
        }
    }
    return best;
}

bool Catalogue::isOwnFile(const QString& path) const
{
    return !m_ownFolder.isEmpty() && MountPath::relativeToMountPoint(path, m_ownFolder).has_value();
}

void Catalogue::dropVolume(const std::shared_ptr<VolumeInstance>& volume)
{
    {
        std::lock_guard lock(m_mutex);
        if (std::erase(m_volumes, volume) == 0)
            return;
    }
    LGLogInfo("%@ holds nothing since its media were found elsewhere: it leaves the catalogue", volume->description());
    // Its root source stops following the disk with it.
    for (const auto& source : volume->sources())
        volume->removeSource(source);
    renumberSourcePositions();
    changed();
    saveLibraries();
}

void Catalogue::ensureRootSource(const std::shared_ptr<Volume>& volume)
{
    createRootSourceForVolume(std::dynamic_pointer_cast<VolumeInstance>(volume), false, false);
}

void Catalogue::addRootItem(const std::shared_ptr<Volume>& volume, const std::shared_ptr<RootItem>& item)
{
    ++m_changes;
    if (auto owner = std::dynamic_pointer_cast<VolumeInstance>(volume))
        owner->addRootItem(item);
}

bool Catalogue::matchesFilterState(const RootItem& item) const
{
    std::function<bool(const RootItem&)> filter;
    {
        std::lock_guard lock(m_mutex);
        filter = m_filter;
    }
    return !filter || filter(item);
}

void Catalogue::setFilter(std::function<bool(const RootItem&)> filter)
{
    std::lock_guard lock(m_mutex);
    m_filter = std::move(filter);
}

void Catalogue::setChangedHandler(std::function<void()> handler)
{
    m_changedHandler = std::move(handler);
}

void Catalogue::changed()
{
    ++m_changes;
    arrivalsChanged();
    if (m_changedHandler)
        m_changedHandler();
}

void Catalogue::arrivalsChanged()
{
    std::weak_ptr<Catalogue> weak = weak_from_this();
    auto update = [weak] {
        if (const auto self = weak.lock(); self && self->m_arrivals)
            self->m_arrivals->update();
    };
    if (platform::isMainThread())
        update();
    else
        platform::onMain(update);
}


// The catalogue file.

QString Catalogue::savedLibrariesLocation() const
{
    return m_file.path();
}

void Catalogue::setSaveDelay(int ms, int longestWaitMs)
{
    m_saveSchedule->setDelays(ms, longestWaitMs);
}

QStringList Catalogue::unreadableCatalogueKeptAs() const
{
    return m_unreadableKeptAs;
}

int Catalogue::savesWritten() const
{
    return m_savesWritten;
}

void Catalogue::saveLibraries()
{
    if (m_loadState != LoadState::Ready)
        return; // the file holds the catalogue until it is loaded
    ++m_changes;
    // The timer lives on the main thread whatever thread asks.
    std::weak_ptr<Catalogue> weak = weak_from_this();
    auto arm = [weak] {
        if (const auto self = weak.lock())
            self->m_saveSchedule->request();
    };
    if (platform::isMainThread())
        arm();
    else
        platform::onMain(arm);
}

Result<CatalogueFile::Snapshot> Catalogue::takeSnapshot(int threads) const
{
    QVariantList archived;
    for (const auto& volume : volumes())
        archived.append(platform::objectVariant(volume));
    Result<CatalogueFile::Snapshot> taken = CatalogueFile::snapshot(archived, &m_snapshotBuffers, threads);
    if (!taken)
        LGLogError("ERROR SAVING: %@", taken.error());
    return taken;
}

void Catalogue::saveInBackground()
{
    if (m_saveQueued.exchange(true))
        return; // the save waiting in the queue takes the values when it starts
    m_saveQueue.addOperation([this](platform::Operation&) { saveOnQueue(); });
}

void Catalogue::saveOnQueue()
{
    if (!m_saveQueued.exchange(false) || m_loadState != LoadState::Ready)
        return; // written meanwhile by the save at quit, or nothing to save
    // Every object of the catalogue is read under its own lock, so its
    // values are taken here while the main thread goes on changing them; a
    // change made meanwhile asks for the next save. The file's lock is held
    // from the values to the file, so that a save written meanwhile on the
    // main thread (newer than this one) waits for it.
    std::lock_guard lock(m_saveMutex);
    const uint64_t changes = m_changes;
    // On this one thread: the heaps of several would keep tens of megabytes
    // of its values after it, held at rest; only the quit waits for a save.
    Result<CatalogueFile::Snapshot> taken = takeSnapshot(1);
    m_changesBeingSaved = changes;
    if (taken && !m_saveSuperseded && write(std::move(taken).value(), &m_saveSuperseded))
        m_savedChanges = changes;
    m_changesBeingSaved = NoSaveUnderWay;
}

Status Catalogue::saveLibrariesImmediately()
{
    if (m_loadState != LoadState::Ready) {
        LGLogInfo("The catalogue was not loaded: its file is left as it is");
        return {};
    }
    if (m_changes == m_savedChanges && QFile::exists(m_file.path())) {
        // Every change asks for a save: none since the last one written, the
        // file holds the catalogue as it is (and is not written again).
        LGLogInfo("Nothing changed since the catalogue was last saved: its file is left as it is");
        return {};
    }
    const uint64_t changes = m_changes;
    if (m_changesBeingSaved == changes) {
        // The save under way holds every change: it is waited for, not
        // written over by a second whole save of the same values.
        std::lock_guard lock(m_saveMutex);
        if (m_savedChanges == changes)
            return {};
    }
    m_saveQueued = false; // a save waiting in the queue would write the same values again
    // The save under way gives way to this newer one (a quit does not wait
    // for a whole save it would write over).
    m_saveSuperseded = true;
    Result<CatalogueFile::Snapshot> taken = takeSnapshot(0);
    std::lock_guard lock(m_saveMutex);
    m_saveSuperseded = false;
    if (!taken)
        return Status::failure(taken.error());
    Status written = write(std::move(taken).value(), nullptr, true);
    if (written)
        m_savedChanges = changes;
    return written;
}

Status Catalogue::write(CatalogueFile::Snapshot snapshot, const std::atomic<bool>* abandoned, bool keepMemory)
{
    Status saved = m_file.write(snapshot, abandoned, keepMemory ? 0 : 1);
    // Released here, on the thread that wrote it, and before the save
    // counts as written: the next snapshot then finds its memory. The quit's
    // values are left to the end of the process instead of being released
    // one by one (a tenth of a second and more at a thousand libraries).
    if (keepMemory)
        m_keptToTheEnd = snapshot;
    snapshot = {};
    const bool gaveWay = abandoned && *abandoned;
    if (!m_saveQueued && !keepMemory && !gaveWay) {
        // No save follows soon: the memory of a save, several times the
        // file's size, goes back to the system instead of waiting for a
        // change that may not come for hours. A save that gave way keeps it
        // for the newer one, which waits for it: with a large catalogue
        // handing it back takes seconds, and the newer one is the quit's.
        m_snapshotBuffers.release();
        m_file.releaseBuffers();
        returnFreedMemory();
    }
    if (!saved && gaveWay) {
        LGLogInfo("A save gave way to a newer one");
        return saved;
    }
    if (!saved) {
        LGLogError("ERROR SAVING: %@", saved.error());
        return saved;
    }
    ++m_savesWritten;
    return saved;
}

void Catalogue::waitForSaves()
{
    m_saveQueue.waitUntilAllOperationsAreFinished();
}

Status Catalogue::loadLibraries()
{
    m_loadState = LoadState::Loading;
    return takeSavedLibraries(readSavedLibraries());
}

void Catalogue::loadLibrariesInBackground(std::function<void(Status)> loaded, Preparation prepare)
{
    m_loadState = LoadState::Loading;
    std::weak_ptr<Catalogue> weak = weak_from_this();
    platform::onBackground([weak, loaded = std::move(loaded), prepare = std::move(prepare)]() mutable {
        const auto self = weak.lock();
        if (!self)
            return;
        auto saved = std::make_shared<Result<SavedLibraries>>(self->readSavedLibraries());
        if (*saved && prepare)
            prepare((*saved)->volumes);
        platform::onMain([weak, saved, loaded = std::move(loaded)] {
            if (const auto self = weak.lock())
                loaded(self->takeSavedLibraries(std::move(*saved)));
        });
    });
}

bool Catalogue::isLoading() const
{
    return m_loadState == LoadState::Loading;
}

Result<Catalogue::SavedLibraries> Catalogue::readSavedLibraries()
{
    // Markers of disks that do not answer are waited for here, not by the window.
    VolumeIdentity::logVolumes();
    Result<CatalogueFile::Loaded> loaded = [this] {
        std::lock_guard lock(m_saveMutex);
        return m_file.load(
            [](const QVariant& value) { return platform::objectFromVariant<VolumeInstance>(value) != nullptr; });
    }();
    if (!loaded)
        return Result<SavedLibraries>::failure(loaded.error());
    SavedLibraries saved;
    saved.unreadableKeptAs = loaded->unreadableKeptAs;
    saved.fileToWriteAgain = loaded->fromBackup || !loaded->keptAsidePath.isEmpty() || !loaded->unreadableKeptAs.isEmpty();
    for (const QVariant& value : loaded->volumes)
        saved.volumes.push_back(platform::objectFromVariant<VolumeInstance>(value));
    // Only objects no one else holds yet are linked here.
    saved.mediaFolderEvents = linkArchivedObjects(saved.volumes);
    // One row per bundle, one volume per disk, whatever paths the file kept.
    bool merged = false;
    saved.volumes = mergeTwinVolumes(saved.volumes, &merged);
    saved.displaced = displacedItems(saved.volumes);
    saved.fileToWriteAgain = saved.fileToWriteAgain || merged || !saved.displaced.empty();
    for (const auto& volume : saved.volumes)
        volume->reactWhileLoading();
    return saved;
}

Status Catalogue::takeSavedLibraries(Result<SavedLibraries> saved)
{
    if (!saved) {
        m_loadState = LoadState::Failed;
        return Status::failure(saved.error());
    }
    m_unreadableKeptAs = saved->unreadableKeptAs;
    for (const auto& volume : saved->volumes)
        volume->releaseWorkHeldWhileLoading();
    adoptLoadedVolumes(saved->volumes, saved->mediaFolderEvents, saved->displaced);
    m_loadState = LoadState::Ready;
    // Media kept where it does not lie (a disk mounted or unmounted since,
    // or a catalogue that placed it so) is placed again.
    m_places->lookAgain();
    // What reading the file took (its bytes, the reader's tables, several
    // times the file's size) is free again.
    returnFreedMemory();
    // The file holds what was loaded, unless it came from elsewhere.
    m_savedChanges = m_changes.load();
    if (saved->fileToWriteAgain)
        saveLibraries();
    changed();
    return {};
}

std::vector<std::shared_ptr<MediaFolderEventInstance>> Catalogue::linkArchivedObjects(
    const std::vector<std::shared_ptr<VolumeInstance>>& restored)
{
    // Objects the archive holds by identifier.
    QHash<QString, std::shared_ptr<LibraryInstance>> libraries;
    QHash<QString, std::shared_ptr<EventInstance>> events;
    QHash<QString, std::shared_ptr<ExternalFileReference>> references;
    QHash<QString, std::shared_ptr<PhysicalMediaFolder>> folders;
    QHash<QString, std::shared_ptr<PhysicalExternalFile>> files;
    static constexpr ExternalFileType kTypes[]
        = { ExternalFileType::HQ, ExternalFileType::Proxy, ExternalFileType::Original };
    for (const auto& volume : restored) {
        for (const auto& item : volume->rootItems()) {
            auto library = std::dynamic_pointer_cast<LibraryInstance>(item);
            if (!library)
                continue;
            libraries.insert(library->uuid(), library);
            for (const auto& event : library->events()) {
                events.insert(event->uuid(), event);
                for (ExternalFileType type : kTypes) {
                    for (const auto& reference : event->externalMedia().references(type))
                        references.insert(reference->uuid(), reference);
                }
            }
        }
        const auto media = VolumePhysicalMedia::of(volume);
        for (const auto& folder : media->physicalMediaFolders()) {
            folders.insert(folder->uuid(), folder);
            for (const auto& file : folder->physicalFiles())
                files.insert(file->uuid(), file);
        }
        if (const auto group = media->externalMediaGroup()) {
            for (const auto& file : group->physicalFiles())
                files.insert(file->uuid(), file);
        }
    }

    std::vector<std::shared_ptr<MediaFolderEventInstance>> mediaFolderEvents;
    for (const auto& volume : restored) {
        for (const auto& item : volume->rootItems()) {
            if (auto mediaFolder = std::dynamic_pointer_cast<MediaFolderInstance>(item)) {
                if (auto folder = folders.value(mediaFolder->physicalMediaFolderUUID())) {
                    mediaFolder->setPhysicalMediaFolder(folder);
                    folder->addMediaFolderInstance(mediaFolder);
                }
                mediaFolder->setLibrary(libraries.value(mediaFolder->libraryUUID()));
                for (const auto& event : mediaFolder->mediaFolderEvents()) {
                    mediaFolderEvents.push_back(event);
                    event->setEventInstance(events.value(event->eventInstanceUUID()));
                    for (ExternalFileType type : kTypes) {
                        for (const QString& uuid : event->archivedReferenceUUIDs(type)) {
                            if (auto reference = references.value(uuid)) {
                                event->addExternalFileReference(reference, type);
                                reference->setMediaFolderEventInstance(event);
                            }
                        }
                    }
                }
            } else if (isExactly(*item, typeid(LibraryInstance))) {
                for (const auto& event : std::static_pointer_cast<LibraryInstance>(item)->events()) {
                    for (ExternalFileType type : kTypes) {
                        for (const auto& reference : event->externalMedia().references(type)) {
                            if (auto file = files.value(reference->physicalFileUUID())) {
                                reference->setPhysicalFile(file);
                                file->addExternalFileReference(reference);
                            }
                        }
                    }
                }
            }
        }
    }
    return mediaFolderEvents;
}

void Catalogue::adoptLoadedVolumes(const std::vector<std::shared_ptr<VolumeInstance>>& restored,
    const std::vector<std::shared_ptr<MediaFolderEventInstance>>& mediaFolderEvents,
    const std::vector<RealPlace>& displaced)
{
    for (const auto& volume : restored) {
        {
            std::lock_guard lock(m_mutex);
            m_volumes.push_back(volume);
        }
        checkExternalOriginalsOnQueue(volume);
    }
    for (const RealPlace& place : displaced)
        moveToRealPlace(place);
    if (!displaced.empty())
        renumberSourcePositions();
    for (const auto& event : mediaFolderEvents)
        event->updateEvent();
    for (const auto& volume : restored) {
        for (const auto& source : volume->sources()) {
            if (auto folder = sourceOf(source))
                folder->refreshRootItemsForThisSource();
        }
    }
    for (const auto& volume : restored)
        volume->removeOrphanedLibraries();
    for (const auto& volume : restored) {
        for (const auto& item : volume->rootItems()) {
            if (!isExactly(*item, typeid(LibraryInstance)))
                continue;
            auto library = std::static_pointer_cast<LibraryInstance>(item);
            LGLogDebug("Loaded %@", library->description());
            // An offline library has no current path: judge its remembered place.
            QString path = library->fullPath();
            if (path.isEmpty())
                path = MountPath::join(mountPointOf(*volume), library->pathFromMountPoint());
            if (!LibraryInstance::isAcceptableLibrary(path)) {
                LGLogInfo("Removing %@ from the catalogue: it may not be catalogued any more", path);
                volume->removeRootItem(item);
                item->tearDown();
            }
        }
    }
}

std::vector<std::shared_ptr<VolumeInstance>> Catalogue::mergeTwinVolumes(
    const std::vector<std::shared_ptr<VolumeInstance>>& volumes, bool* merged)
{
    *merged = false;
    std::vector<std::shared_ptr<VolumeInstance>> kept;
    for (const auto& volume : volumes) {
        const auto twinOf = std::find_if(kept.begin(), kept.end(), [&](const std::shared_ptr<VolumeInstance>& other) {
            return !isNeverSeen(*other) && !isNeverSeen(*volume) && other->online() && volume->online()
                && !other->identifier().isEmpty() && other->identifier() == volume->identifier()
                && other->mountPoint() == volume->mountPoint();
        });
        if (twinOf == kept.end()) {
            kept.push_back(volume);
            continue;
        }
        handOverTwin(*volume, **twinOf, QStringLiteral("/"));
        *merged = true;
    }
    // Volumes made for a second mount of a disk's folder, offline now that
    // the disk is known by its own mount.
    const platform::MountTable::Pin pin;
    std::vector<std::shared_ptr<VolumeInstance>> ghosts;
    for (const auto& volume : kept) {
        const std::optional<SecondMount> seen = secondMountOf(*volume, kept);
        if (!seen)
            continue;
        handOverTwin(*volume, *seen->keeper, seen->folder);
        ghosts.push_back(volume);
        *merged = true;
    }
    std::erase_if(kept,
        [&](const auto& volume) { return std::find(ghosts.begin(), ghosts.end(), volume) != ghosts.end(); });
    return kept;
}

std::optional<Catalogue::SecondMount> Catalogue::secondMountOf(
    const VolumeInstance& volume, const std::vector<std::shared_ptr<VolumeInstance>>& volumes)
{
    // A volume online has its disk's own mount: twins of it are merged by identity.
    if (isNeverSeen(volume) || volume.online())
        return std::nullopt;
    const auto online = [&](const QString& mountPoint) -> std::shared_ptr<VolumeInstance> {
        for (const auto& other : volumes) {
            if (other.get() != &volume && !isNeverSeen(*other) && other->online()
                && other->mountPoint() == mountPoint)
                return other;
        }
        return nullptr;
    };
    // A second mount of a folder shows no marker: the disk's identifier
    // without it, or, where there is none, one known by the mount's name.
    const QString identifier = volume.identifier();
    const bool ambiguous = identifier.startsWith(QLatin1String(VolumeIdentity::AmbiguousPrefix));
    const auto identityOf = [&](const VolumeInstance& disk) {
        return !identifier.isEmpty()
            && (ambiguous || disk.identifier().endsWith(QLatin1Char('/') + identifier));
    };
    // Still mounted where it was seen: the mount table tells the disk and the folder.
    const auto table = platform::MountTable::current();
    if (const platform::MountEntry* entry = table->entryForMountPoint(volume.lastSeenMountPoint());
        entry && !entry->system) {
        const platform::MountEntry& known = table->standingFor(*entry);
        if (&known == entry)
            return std::nullopt;
        const auto keeper = online(known.mountPoint);
        const std::optional<QString> folder = MountPath::relativeToMountPoint(
            table->pathOnPrimary(*entry, entry->mountPoint), known.mountPoint);
        if (!keeper || !folder || !identityOf(*keeper))
            return std::nullopt;
        return SecondMount { keeper, *folder };
    }
    // Unmounted since: libraries that are, one by one, those of another
    // volume (the same file, at the same path below one folder) tell.
    std::optional<SecondMount> found;
    bool any = false;
    for (const auto& item : volume.rootItems()) {
        if (!isExactly(*item, typeid(LibraryInstance)))
            continue;
        const auto* library = static_cast<const LibraryInstance*>(item.get());
        if (library->fileSystemFileNumber() == 0)
            return std::nullopt;
        any = true;
        std::optional<SecondMount> twin;
        for (const auto& other : volumes) {
            if (other.get() == &volume || isNeverSeen(*other) || !identityOf(*other))
                continue;
            for (const auto& held : other->rootItems()) {
                const auto* same = dynamic_cast<const LibraryInstance*>(held.get());
                if (!same || !isExactly(*held, typeid(LibraryInstance))
                    || same->fileSystemFileNumber() != library->fileSystemFileNumber())
                    continue;
                if (const auto folder = folderAbove(held->pathFromMountPoint(), item->pathFromMountPoint())) {
                    twin = SecondMount { other, *folder };
                    break;
                }
            }
            if (twin)
                break;
        }
        if (!twin || (found && (found->keeper != twin->keeper || found->folder != twin->folder)))
            return std::nullopt;
        found = twin;
    }
    return any ? found : std::nullopt;
}

std::vector<Catalogue::RealPlace> Catalogue::displacedItems(const std::vector<std::shared_ptr<VolumeInstance>>& volumes)
{
    std::vector<RealPlace> displaced;
    const platform::MountTable::Pin pin; // one look at the mount table for all
    const auto table = platform::MountTable::current();
    for (const auto& volume : volumes) {
        if (isNeverSeen(*volume) || !volume->online())
            continue;
        // A share that stopped answering would hold the load: shares keep their paths.
        const platform::MountEntry* mount = table->entryForMountPoint(volume->mountPoint());
        if (!mount || mount->network || mount->fsType.startsWith(QLatin1String("fuse")))
            continue;
        for (const auto& item : volume->rootItems()) {
            if (!isExactly(*item, typeid(LibraryInstance)) && !isExactly(*item, typeid(CacheInstance)))
                continue;
            const QString path = item->fullPath();
            if (path.isEmpty())
                continue;
            if (const QString real = platform::realPath(path); real != QDir::cleanPath(path))
                displaced.push_back({ item, real });
        }
    }
    return displaced;
}

void Catalogue::moveToRealPlace(const RealPlace& place)
{
    const std::shared_ptr<RootItem>& item = place.item;
    const auto from = std::dynamic_pointer_cast<VolumeInstance>(item->volume());
    if (!from)
        return;
    if (const auto items = from->rootItems(); std::find(items.begin(), items.end(), item) == items.end())
        return;
    const QString was = item->fullPath();
    const std::optional<Placement> placement = placementOf(place.path);
    if (!placement) {
        LGLogInfo("%@ stays where it was catalogued: its real place %@ is not catalogued", was, place.path);
        return;
    }
    if (placement->volume == from && placement->pathFromMountPoint == item->pathFromMountPoint())
        return;
    const auto twin = findItem(*placement->volume, placement->pathFromMountPoint, placement->cache);
    from->removeRootItem(item);
    if (twin && twin != item) {
        LGLogInfo("%@ is %@: one row for both", was, place.path);
        item->tearDown();
        return;
    }
    LGLogInfo("%@ is catalogued at its real place %@", was, place.path);
    item->setPathFromMountPoint(placement->pathFromMountPoint);
    placement->volume->addRootItem(item);
    coveredBySource(*placement, true);
    // Read again where it is (off the main thread: it reads the bundle).
    platform::onBackground([item, cache = placement->cache] {
        item->reactToOnlineStatus();
        if (!cache)
            std::static_pointer_cast<LibraryInstance>(item)->makeMediaFolderItem();
    });
}

void Catalogue::resumeDiskQueues()
{
    for (const auto& volume : volumes()) {
        if (volume->diskOpQueue())
            volume->diskOpQueue()->setSuspended(false);
    }
}

// Discovery.

void Catalogue::setPendingCopyDestinations(std::function<QStringList()> destinations)
{
    m_intake->setPendingCopyDestinations(std::move(destinations));
}

void Catalogue::initiateSearch()
{
    if (m_query)
        m_query->stop();
    m_query = std::make_unique<MetadataQuery>();
    m_query->setMountPointFilter(m_searchScope);
    std::weak_ptr<Catalogue> weak = weak_from_this();
    m_query->setResultsHandler([weak](const QStringList& paths) {
        if (auto self = weak.lock())
            self->processQueryResults(paths);
    });
    m_query->start();
    // Kept across restarts of the crawl: bundles being copied stay watched.
    if (!m_arrivals) {
        m_arrivals = std::make_unique<BundleArrivals>(BundleArrivals::Callbacks {
            [weak] {
                const auto self = weak.lock();
                return self ? arrivalPlaces(*self) : BundleArrivals::Places();
            },
            [weak](const QString& path) {
                const auto self = weak.lock();
                return !self || holdsBundle(*self, path);
            },
            [weak](const QString& path, std::function<void()> taken) {
                if (const auto self = weak.lock())
                    self->processQueryResults({ path }, [taken](int) { taken(); });
            },
            [weak](const QString& path, bool measure) {
                const auto self = weak.lock();
                return self ? followArrival(*self, path, measure) : BundleArrivals::Following::NotCatalogued;
            },
        });
    }
    m_arrivals->update();
}

void Catalogue::setSearchScope(std::function<bool(const QString&)> filter)
{
    m_searchScope = std::move(filter);
}

bool Catalogue::searchCovers(const QString& mountPoint) const
{
    return !m_searchScope || m_searchScope(mountPoint);
}

void Catalogue::stopSearch()
{
    if (m_query)
        m_query->stop();
    m_query.reset();
    m_arrivals.reset();
}

void Catalogue::processQueryResults(const QStringList& paths, std::function<void(int created)> done)
{
    LGLogVerbose("processQueryResults");
    m_intake->take(paths, nullptr, std::move(done));
}

} // namespace qy
