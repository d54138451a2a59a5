/*
 * Represents one place on a volume, either the whole disk or a folder of it, with its state, rows,
 * scan and sizes. When the volume comes or goes, reactToOnlineStatus() decides on the main thread
 * whether the place is disconnected, present or missing; a folder not at its stored path is
 * searched for in the background through its bookmark. While a folder is present a watch follows
 * it, and a move leads to the same search. Bundles found by a scan are handed in batches to the
 * installed intake. The accessors lock m_mutex, and methods release it before they call changed(),
 * since listeners read the state back.
 */
#include "volumes/source_instance.h"

#include "logging/log.h"
#include "model/byte_count_format.h"
#include "model/library_instance.h"
#include "model/media_folder_instance.h"
#include "model/mount_path.h"
#include "model/physical_media_folder.h"
#include "model/root_item.h"
#include "platform/dispatch.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "platform/path_bytes.h"
#include "platform/trash.h"
#include "volumes/folder_bookmark.h"
#include "volumes/folder_scanner.h"
#include "volumes/volume_instance.h"
#include "watching/es_events.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <sys/stat.h>

namespace qy {

namespace {

const QString kChanged = QStringLiteral("changed");

QString tr(const char* text)
{
    return QCoreApplication::translate("SourceInstance", text);
}

bool isFolder(const QString& path)
{
    struct stat st { };
    // stat() follows a symbolic link, so a link to a folder counts as one. An empty path or a
    // failing stat() answers false, whatever the error was.
    return !path.isEmpty() && ::stat(platform::pathBytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRootPath(const QString& pathFromMountPoint)
{
    // Both spellings, "" and "/", stand for the whole disk.
    return pathFromMountPoint.isEmpty() || pathFromMountPoint == QLatin1String("/");
}

std::mutex gFactoryMutex;

// Callers must hold gFactoryMutex for as long as they use the reference. By default there is no
// maker for cache bundles, so bundleToCatalogue() turns those down until setItemFactory() installs
// one.
SourceInstance::ItemFactory& factory()
{
    static SourceInstance::ItemFactory f {
        [](const QString& path) { return !platform::isInTrash(path); },
        [](const QString& pathFromMountPoint, const std::shared_ptr<Volume>& volume)
            -> std::shared_ptr<RootItem> { return LibraryInstance::createUncatalogued(pathFromMountPoint, volume); },
        {},
    };
    return f;
}

std::mutex gIntakeMutex;
SourceInstance::BundleIntake gIntake;

} // namespace

// The event stream over the folder, on the main thread.
struct SourceInstance::Watch {
    std::unique_ptr<ESEvents> stream;
};

SourceInstance::ItemFactory SourceInstance::itemFactory()
{
    std::lock_guard lock(gFactoryMutex);
    // Answers a copy, so that the callbacks run after the lock is released and may themselves ask
    // for the factory.
    return factory();
}

void SourceInstance::setItemFactory(ItemFactory f)
{
    std::lock_guard lock(gFactoryMutex);
    factory() = std::move(f);
}

void SourceInstance::setBundleIntake(BundleIntake intake)
{
    std::lock_guard lock(gIntakeMutex);
    gIntake = std::move(intake);
}

std::shared_ptr<SourceInstance> SourceInstance::create(
    const std::shared_ptr<VolumeInstance>& volume, const QString& pathFromMountPoint, bool scanUncovered)
{
    auto source = std::make_shared<SourceInstance>();
    // The path must be stored before setVolume(), which looks for the folder at once when called
    // on the main thread.
    source->m_pathFromMountPoint = pathFromMountPoint;
    source->m_totalSize = 1; // an empty graph until the first measurement
    source->setVolume(volume);
    if (volume && volume->online()) {
        std::weak_ptr<SourceInstance> weak = source;
        volume->testForSpotlightIndexing([weak, scanUncovered](bool indexed) {
            // A scan is started here just for a volume without an index, and only if the caller
            // asked for it. It goes through the main thread whichever thread the answer comes on,
            // and is dropped if the source is gone by then.
            if (!indexed && scanUncovered)
                platform::onMain([weak] {
                    if (auto s = weak.lock())
                        s->scan();
                });
        });
    }
    LGLogInfo("Creating source for volume '%@' with pathFromMountPoint '%@'",
        volume ? volume->displayName() : QString(), pathFromMountPoint);
    return source;
}

SourceInstance::SourceInstance() = default;

SourceInstance::~SourceInstance()
{
    // Runs before the thread is looked at, so a scan under way is told to end wherever the source
    // dies.
    if (m_scanner)
        m_scanner->cancelScan();
    if (platform::isMainThread()) {
        if (m_scanner)
            m_scanner->setScanningChanged({});
        return;
    }
    // The last reference may go on another thread (a look for the folder).
    // The scanner and the stream belong to the main thread, where the scanner
    // tells of its scans even now: they are let go there, within the call, as
    // Qt may destroy a queued call on the thread that posted it.
    if (m_scanner || m_watch) {
        // The watch goes into a shared_ptr because a captured unique_ptr would make the lambda
        // impossible to copy. It is mutable so that both captures can be reset inside the call.
        platform::onMain([scanner = std::move(m_scanner), watch = std::shared_ptr<Watch>(m_watch.release())]() mutable {
            if (scanner)
                scanner->setScanningChanged({});
            scanner.reset();
            watch.reset();
        });
    }
}

void SourceInstance::registerArchiveClass()
{
    platform::KeyedUnarchiver::registerClass<SourceInstance>(ArchiveClassName);
}

// Volume and state.

void SourceInstance::setVolume(const std::shared_ptr<VolumeInstance>& volume)
{
    {
        std::lock_guard lock(m_mutex);
        m_volume = volume;
    }
    // Outside the block above, as this reads the volume back through volume(), which takes m_mutex
    // itself.
    reactToOnlineStatus();
}

std::shared_ptr<VolumeInstance> SourceInstance::volume() const
{
    std::lock_guard lock(m_mutex);
    // The volume is held weakly: null once it is gone, which callers have to check.
    return m_volume.lock();
}

QString SourceInstance::pathFromMountPoint() const
{
    std::lock_guard lock(m_mutex);
    return m_pathFromMountPoint;
}

QString SourceInstance::path() const
{
    const auto v = volume();
    if (!v)
        return QString();
    const QString relative = pathFromMountPoint();
    // For a volume at /media/usb, a stored "/" or "" gives /media/usb itself. The mount point is
    // asked for each time, so the result follows a disk that is mounted elsewhere.
    return isRootPath(relative) ? v->mountPoint() : MountPath::join(v->mountPoint(), relative);
}

bool SourceInstance::mountPointIsRoot() const
{
    return isRootPath(pathFromMountPoint());
}

QByteArray SourceInstance::bookmarkData() const
{
    std::lock_guard lock(m_mutex);
    return m_bookmarkData;
}

bool SourceInstance::active() const
{
    std::lock_guard lock(m_mutex);
    return m_active;
}

void SourceInstance::setActive(bool active)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_active == active)
            return;
        m_active = active;
    }
    changed();
}

bool SourceInstance::isMissing() const
{
    std::lock_guard lock(m_mutex);
    return m_isMissing;
}

int64_t SourceInstance::userSortOrder() const
{
    std::lock_guard lock(m_mutex);
    return m_userSortOrder;
}

void SourceInstance::setUserSortOrder(int64_t order)
{
    std::lock_guard lock(m_mutex);
    m_userSortOrder = order;
}

int64_t SourceInstance::selectedState() const
{
    std::lock_guard lock(m_mutex);
    return m_selectedState;
}

void SourceInstance::setSelectedState(int64_t state)
{
    std::lock_guard lock(m_mutex);
    m_selectedState = state;
}

QString SourceInstance::iconName() const
{
    std::lock_guard lock(m_mutex);
    return m_iconName;
}

void SourceInstance::setMissing(bool missing, const QString& iconName)
{
    {
        std::lock_guard lock(m_mutex);
        // Both values count: a disk coming back goes from "not missing, disconnected icon" to "not
        // missing, no icon", and listeners must hear of that although the flag is the same.
        if (m_isMissing == missing && m_iconName == iconName)
            return;
        m_isMissing = missing;
        m_iconName = iconName;
    }
    changed();
}

void SourceInstance::changed()
{
    m_changes.post(kChanged);
}

platform::ObserverToken SourceInstance::observeChanges(QObject* context, std::function<void()> fn)
{
    return m_changes.addObserver(
        kChanged, nullptr, context, [fn = std::move(fn)](const platform::Notification&) { fn(); });
}

void SourceInstance::reactToOnlineStatus()
{
    if (platform::isMainThread()) {
        reactToOnlineStatusOnMain();
        return;
    }
    // Held weakly while queued: the call does not keep the source alive and does nothing once it
    // is gone.
    std::weak_ptr<SourceInstance> weak = weak_from_this();
    platform::onMain([weak] {
        if (auto source = weak.lock())
            source->reactToOnlineStatusOnMain();
    });
}

void SourceInstance::reactToOnlineStatusOnMain()
{
    const auto v = volume();
    // Any watch ends here: an unmount ends it in the kernel anyway, and a
    // disk back online may be mounted elsewhere.
    stopObservingForFolderChanges();
    // Comes before any look at the folder, because the path of an absent disk may lead to a folder
    // of another one. A source whose disk is away counts as disconnected, not as missing.
    if (!v || !v->online()) {
        setMissing(false, DisconnectedIcon);
        return;
    }
    if (mountPointIsRoot()) {
        setMissing(false, QString());
        return;
    }
    // A folder at the stored path is taken as the source without asking the bookmark, which is
    // then made anew from it. The search runs only when nothing is there.
    if (isFolder(path())) {
        folderPresent();
        return;
    }
    locateFolder([](SourceInstance& source, const QString& found) {
        // Not found, or in a Trash: the source keeps its path and is missing.
        if (source.adoptFoundFolder(found))
            source.folderPresent();
        else
            source.setMissing(true, MissingFolderIcon);
    });
}

void SourceInstance::folderPresent()
{
    setMissing(false, QString());
    // The bookmark is renewed while the folder is at hand, as it is what getCurrentPath() later
    // finds a moved folder by.
    updateBookmarkData();
    observeForFolderChanges();
}

// Searches in the background, then calls then on the main thread with the path found, or an empty
// one. It is not called at all when the source is gone or its volume is gone or offline, so
// callers cannot count on an answer.
void SourceInstance::locateFolder(std::function<void(SourceInstance&, const QString&)> then)
{
    // The search may list many folders: never on the main thread.
    std::weak_ptr<SourceInstance> weak = weak_from_this();
    platform::onBackground([weak, then = std::move(then)] {
        QString found;
        // The reference taken here may be the last one by the time the search ends; the destructor
        // then runs on this thread.
        if (auto source = weak.lock())
            found = source->getCurrentPath();
        else
            return;
        platform::onMain([weak, then, found] {
            const auto source = weak.lock();
            const auto v = source ? source->volume() : nullptr;
            // Checked again after the search: without it, a disk that left meanwhile would have
            // its folder marked as missing instead of disconnected.
            if (v && v->online())
                then(*source, found);
        });
    });
}

bool SourceInstance::adoptFoundFolder(const QString& found)
{
    // The order matters: storeFoundPath() changes the stored path, so it must be reached only by a
    // path that is neither empty nor in a Trash. On false the old path is kept.
    return !found.isEmpty() && !platform::isInTrash(found) && storeFoundPath(found);
}

bool SourceInstance::storeFoundPath(const QString& absolutePath)
{
    const auto v = volume();
    const auto relative = v ? MountPath::relativeToMountPoint(absolutePath, v->mountPoint()) : std::nullopt;
    // A folder source stays a folder source: the mount point itself is no
    // place for it.
    if (!relative || isRootPath(*relative))
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_pathFromMountPoint = *relative;
    }
    return true;
}

void SourceInstance::updateBookmarkData()
{
    const auto v = volume();
    // Logged as it stands when there is no volume.
    QString error = QStringLiteral("no volume");
    std::optional<FolderBookmark> bookmark;
    if (v)
        bookmark = FolderBookmark::create(v->mountPoint(),
            isRootPath(pathFromMountPoint()) ? QStringLiteral("/") : pathFromMountPoint(), &error);
    if (!bookmark)
        LGLogError("Unable to create bookmark for source '%@' (%@)", path(), error);
    // Locked only now, since volume(), path() and pathFromMountPoint() above each take the lock
    // themselves.
    std::lock_guard lock(m_mutex);
    // A failure clears the old bookmark as well. getCurrentPath() then falls back to testing the
    // stored path.
    m_bookmarkData = bookmark ? bookmark->data() : QByteArray();
}

// Items.

std::vector<std::shared_ptr<RootItem>> SourceInstance::rootItems() const
{
    std::lock_guard lock(m_mutex);
    return m_rootItems;
}

void SourceInstance::refreshRootItemsForThisSource()
{
    const auto v = volume();
    std::vector<std::shared_ptr<RootItem>> items;
    if (v) {
        const bool root = mountPointIsRoot();
        QString prefix = pathFromMountPoint();
        // The closing "/" keeps siblings apart: for "Photos" the prefix is "Photos/", which
        // "Photos/2020" begins with and "Photos 2/2020" does not.
        if (!prefix.endsWith(QLatin1Char('/')))
            prefix += QLatin1Char('/');
        const bool show = active();
        for (const auto& item : v->rootItems()) {
            QString itemPath = item->pathFromMountPoint();
            // The row of a media folder is placed by its physical folder. Without one its path is
            // empty, and only a source for the whole disk takes it.
            if (const auto* folder = dynamic_cast<const MediaFolderInstance*>(item.get())) {
                const auto physical = folder->physicalMediaFolder();
                itemPath = physical ? physical->pathFromMountPoint() : QString();
            }
            if (!root && !itemPath.startsWith(prefix))
                continue;
            // An active source turns the display on; an inactive one leaves the flag as it is and
            // does not clear it.
            if (show)
                item->setShouldBeDisplayed(true);
            items.push_back(item);
        }
    }
    // Without a volume this empties the list. The new list is built before locking, since it calls
    // into the volume and its items.
    std::lock_guard lock(m_mutex);
    m_rootItems = std::move(items);
}

bool SourceInstance::containsRootItem(const std::shared_ptr<RootItem>& item) const
{
    if (!item)
        return false;
    const auto v = volume();
    if (!v || item->volume().get() != static_cast<Volume*>(v.get()))
        return false;
    std::lock_guard lock(m_mutex);
    // Looks in the list made by the last refreshRootItemsForThisSource(), so an item added to the
    // volume since then is not found yet.
    return std::find(m_rootItems.begin(), m_rootItems.end(), item) != m_rootItems.end();
}

// Row texts and states.

QString SourceInstance::displayName() const
{
    if (!mountPointIsRoot()) {
        // Folders of external volumes are kept with a trailing "/".
        QString folder = pathFromMountPoint();
        // QFileInfo would answer an empty name for "Pictures/Photos/"; with the slash removed it
        // gives "Photos".
        while (folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        return QFileInfo(folder).fileName();
    }
    const auto v = volume();
    return v ? v->displayName() : QString();
}

QString SourceInstance::infoLabel() const
{
    const auto v = volume();
    if (!v)
        return QString();
    if (!mountPointIsRoot())
        return v->displayName();
    // A free space of 0 shows no text at all, rather than "Free: 0".
    if (v->seemsToBeNetwork() || v->freeSpace() == 0)
        return QString();
    return tr("Free: %1").arg(formatFileByteCount(v->freeSpace()));
}

QString SourceInstance::gainLabel() const
{
    const uint64_t g = gain();
    if (!mountPointIsRoot() || g == 0)
        return QString();
    return tr("Gain: %1").arg(formatFileByteCount(g));
}

bool SourceInstance::accessible() const
{
    const auto v = volume();
    return v && v->online() && !isMissing() && active();
}

bool SourceInstance::iconAccessible() const
{
    const auto v = volume();
    // False in a single case: the source is inactive while its disk is online and its folder not
    // missing. In the other states the icon does not depend on active().
    return active() || !v || !v->online() || isMissing();
}

bool SourceInstance::scanning() const
{
    std::lock_guard lock(m_mutex);
    // Covers the whole way of a bundle: the scan itself, bundles waiting for the main thread, and
    // batches the intake has not finished. The row thus stays busy after the scanner has ended.
    return (m_scanner && m_scanner->scanning()) || !m_foundBundles.isEmpty() || m_bundleBatchesCataloguing > 0;
}

bool SourceInstance::shouldDisplayScanButton() const
{
    // Asked first, so that the button stays during a scan even if the folder goes missing or the
    // volume goes offline.
    if (scanning())
        return true;
    if (isMissing())
        return false;
    const auto v = volume();
    return v && v->shouldDisplayScanButton();
}

// Scanning.

std::shared_ptr<FolderScanner> SourceInstance::scanner()
{
    std::lock_guard lock(m_mutex);
    if (!m_scanner) {
        m_scanner = FolderScanner::create();
        // The source owns the scanner, so the scanner gets weak references back; strong ones would
        // keep both alive for good.
        m_scanner->setDelegate(weak_from_this());
        std::weak_ptr<SourceInstance> weak = weak_from_this();
        m_scanner->setScanningChanged([weak](bool) {
            if (auto source = weak.lock())
                source->changed();
        });
    }
    return m_scanner;
}

void SourceInstance::scan()
{
    const auto v = volume();
    // An offline volume keeps its last mount point: that folder is not the disk.
    if (!v || !v->online() || v->mountPoint().isEmpty() || isMissing())
        return;
    const QString folder = path();
    if (folder.isEmpty())
        return;
    scanner()->scanForBundles(folder);
}

void SourceInstance::cancelScan()
{
    std::shared_ptr<FolderScanner> s;
    {
        std::lock_guard lock(m_mutex);
        // The pointer is copied and used after unlocking: if the scanner tells of the change
        // during the call, a listener may ask scanning(), which takes m_mutex.
        s = m_scanner;
    }
    if (s)
        s->cancelScan();
}

void SourceInstance::folderScannerFoundBundle(FolderScanner&, const QString& bundlePath)
{
    bool first = false;
    {
        std::lock_guard lock(m_mutex);
        // An empty list means that no hand-over is queued. If three bundles are reported before
        // the main thread gets to it, the first queues the call and all three go in it; the swap
        // there empties the list, so the next report queues a new one.
        first = m_foundBundles.isEmpty();
        m_foundBundles.append(bundlePath);
    }
    // The bundles the scan reports meanwhile go along in one batch.
    if (first) {
        std::weak_ptr<SourceInstance> weak = weak_from_this();
        platform::onMain([weak] {
            if (auto source = weak.lock())
                source->handOverFoundBundles();
        });
    }
}

void SourceInstance::handOverFoundBundles()
{
    BundleIntake intake;
    {
        std::lock_guard lock(gIntakeMutex);
        intake = gIntake;
    }
    QStringList found;
    {
        std::lock_guard lock(m_mutex);
        found.swap(m_foundBundles);
        // Raised under the same lock as the swap. Otherwise scanning() could meet an empty list
        // and a count of 0 while a batch is on its way.
        if (intake)
            ++m_bundleBatchesCataloguing;
    }
    // The batch is dropped here, as the list was already emptied; changed() lets the row leave its
    // scanning state.
    if (!intake) {
        LGLogWarn("No catalogue takes the %d bundles found in %@", int(found.size()), path());
        changed();
        return;
    }
    std::weak_ptr<SourceInstance> weak = weak_from_this();
    // The intake must call the function it is given once per batch. If it does not, the count
    // stays above 0 and scanning() answers true for good.
    intake(shared_from_this(), found, [weak] {
        const auto source = weak.lock();
        if (!source)
            return;
        {
            std::lock_guard lock(source->m_mutex);
            --source->m_bundleBatchesCataloguing;
        }
        source->changed();
    });
}

std::optional<SourceInstance::FoundBundle> SourceInstance::bundleToCatalogue(const QString& bundlePath) const
{
    const auto v = volume();
    if (!v || !v->online())
        return std::nullopt;
    // Whatever lacks the library extension is treated as a cache bundle.
    const bool isLibrary = bundlePath.endsWith(FolderScanner::LibraryExtension);
    const ItemFactory f = itemFactory();
    if (isLibrary && f.acceptsLibrary && !f.acceptsLibrary(bundlePath))
        return std::nullopt;
    const auto relative = MountPath::relativeToMountPoint(bundlePath, v->mountPoint());
    if (!relative)
        return std::nullopt;
    // A bundle already on the volume gives no new item. If its item was missing, it is marked as
    // found again and made to check its state, so this method can change items although it is
    // const.
    if (const auto existing = v->rootItemWithPath(*relative)) {
        if (existing->missing()) {
            existing->setMissing(false);
            existing->reactToOnlineStatus();
        }
        return std::nullopt;
    }
    if (!isLibrary && !f.makeCache) {
        LGLogDebug("No catalogue item for the cache bundle %@", bundlePath);
        return std::nullopt;
    }
    return FoundBundle { *relative, !isLibrary };
}

std::shared_ptr<RootItem> SourceInstance::makeItem(const FoundBundle& bundle) const
{
    const auto v = volume();
    const ItemFactory f = itemFactory();
    // The factory is read afresh and may have been replaced since bundleToCatalogue() accepted the
    // bundle, hence the second test for a maker. Null also when the volume is gone.
    const auto& make = bundle.cache ? f.makeCache : f.makeLibrary;
    return v && make ? make(bundle.pathFromMountPoint, v) : nullptr;
}

// Following the folder.

void SourceInstance::observeForFolderChanges()
{
    if (!platform::isMainThread()) {
        std::weak_ptr<SourceInstance> weak = weak_from_this();
        platform::onMain([weak] {
            if (auto source = weak.lock())
                source->observeForFolderChanges();
        });
        return;
    }
    // One watch at a time: to follow another path, stopObservingForFolderChanges() has to come
    // first. A whole disk needs none, as its comings and goings are told by the volume.
    if (m_watch || mountPointIsRoot())
        return;
    const QString folder = path();
    if (!isFolder(folder))
        return;
    ESEvents::Options options;
    options.latency = WatchLatency;
    options.ignoreEventsFromSubDirectories = true;
    options.creationFlags = ESEvents::UseCFTypes | ESEvents::WatchRoot;
    std::weak_ptr<SourceInstance> weak = weak_from_this();
    auto block = [weak](ESEvents&, const ESEvent& event) {
        // What happens inside the folder is of no interest here; the events of use are those
        // telling that the watched folder itself has changed place.
        if (!(event.flags() & ESEvent::RootChanged))
            return;
        // Let the stream finish delivering before it is replaced.
        platform::onMain([weak] {
            if (auto source = weak.lock())
                source->folderMoved();
        });
    };
    try {
        Result<std::unique_ptr<ESEvents>> stream = ESEvents::create({ folder }, block, options);
        if (!stream) {
            LGLogWarn("Cannot follow source folder %@: %@", folder, stream.error());
            return;
        }
        // Set once the stream exists, so that m_watch is not null exactly while there is a stream.
        // After a failure it stays null and a later call may try again.
        m_watch = std::make_unique<Watch>();
        m_watch->stream = std::move(stream).value();
        // A partial watch is kept, with a warning.
        if (!m_watch->stream->incompletePaths().isEmpty())
            LGLogWarn("Cannot follow source folder %@: the limit of inotify watches per user is reached", folder);
    } catch (const std::exception& e) {
        LGLogWarn("Cannot follow source folder %@: %@", folder, e.what());
    }
}

void SourceInstance::stopObservingForFolderChanges()
{
    if (!platform::isMainThread()) {
        std::weak_ptr<SourceInstance> weak = weak_from_this();
        platform::onMain([weak] {
            if (auto source = weak.lock())
                source->stopObservingForFolderChanges();
        });
        return;
    }
    m_watch.reset();
}

bool SourceInstance::isObservingFolder() const
{
    return m_watch != nullptr;
}

QString SourceInstance::getCurrentPath() const
{
    const auto v = volume();
    if (!v)
        return QString();
    std::optional<FolderBookmark> bookmark = FolderBookmark::fromData(bookmarkData());
    // Without a usable bookmark a moved folder cannot be found; the stored path is the answer if a
    // folder is still there.
    if (!bookmark)
        return isFolder(path()) ? path() : QString();
    const auto found = bookmark->resolve(v->mountPoint());
    return found ? found->path : QString();
}

void SourceInstance::folderMoved()
{
    // Several events may be queued for one move. Those that arrive after the watch has ended are
    // ignored.
    if (!m_watch)
        return;
    // The path is captured now, before the search, so that followMove() can tell whether it
    // changed in the meantime.
    locateFolder([before = path()](
                     SourceInstance& source, const QString& found) { source.followMove(before, found); });
}

void SourceInstance::followMove(const QString& before, const QString& found)
{
    // Drops answers that are of no use: the folder is where it was, or another search was faster.
    // If two events for a move from A to B start two searches, the first stores B, and the second
    // finds that path() is no longer A.
    if (found == before || path() != before)
        return;
    // Needed before observeForFolderChanges() below, which does nothing while the old watch
    // exists.
    stopObservingForFolderChanges();
    if (!adoptFoundFolder(found)) {
        // Gone, or moved into a Trash: keep the old place and stop following.
        LGLogInfo("Source folder %@ is missing", before);
        setMissing(true, MissingFolderIcon);
    } else {
        updateBookmarkData();
        LGLogInfo("Source moved to: %@", found);
        // The items are told after the new path has been stored and the bookmark made from it.
        for (const auto& item : rootItems())
            item->handleItemMove();
        observeForFolderChanges();
        changed();
    }
    platform::NotificationCenter::defaultCenter().post(
        ChangedNotification, shared_from_this());
}

// Sizes.

void SourceInstance::recacheSizesImmediately(bool now)
{
    if (now) {
        {
            std::lock_guard lock(m_mutex);
            m_sizesPending = false;
            // Makes a waiting delayed call void. Say request 5 waits: the number becomes 6 and the
            // flag is cleared. Should a new delayed request, 7, set the flag again, call 5 still
            // finds a number other than its own and leaves the work to 7.
            ++m_sizesRequest;
        }
        recacheSizes();
        return;
    }
    uint64_t request = 0;
    {
        std::lock_guard lock(m_mutex);
        // Requests made while one waits are merged into it; the delay runs from the first and is
        // not extended.
        if (m_sizesPending)
            return;
        m_sizesPending = true;
        request = ++m_sizesRequest;
    }
    std::weak_ptr<SourceInstance> weak = weak_from_this();
    platform::onMainAfter(SizesDelayMs, [weak, request] {
        auto source = weak.lock();
        if (!source)
            return;
        {
            std::lock_guard lock(source->m_mutex);
            if (!source->m_sizesPending || source->m_sizesRequest != request)
                return;
            // Cleared before measuring, so that a change during the measurement can ask for
            // another one.
            source->m_sizesPending = false;
        }
        source->recacheSizes();
    });
}

void SourceInstance::recacheSizes()
{
    // Measured on the calling thread, without m_mutex held, from a copy of the list; the result
    // alone travels to the main thread.
    const SourceSizes measured = SourceSizes::measure(rootItems());
    if (platform::isMainThread()) {
        publishSizes(measured);
        return;
    }
    std::weak_ptr<SourceInstance> weak = weak_from_this();
    platform::onMain([weak, measured] {
        if (auto source = weak.lock())
            source->publishSizes(measured);
    });
}

void SourceInstance::publishSizes(const SourceSizes& measured)
{
    {
        std::lock_guard lock(m_mutex);
        m_sizes = measured;
        // May become 0 when there is nothing to count, which the bar graph methods test before
        // dividing.
        m_totalSize = measured.total;
        ++m_recached;
    }
    changed();
}

SourceSizes SourceInstance::sizes() const
{
    std::lock_guard lock(m_mutex);
    return m_sizes;
}

uint64_t SourceInstance::totalSize() const
{
    std::lock_guard lock(m_mutex);
    return m_totalSize;
}

uint64_t SourceInstance::gain() const
{
    return sizes().gain();
}

uint64_t SourceInstance::potentialGain() const
{
    return sizes().potentialGain();
}

int64_t SourceInstance::recachedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_recached;
}

uint64_t SourceInstance::barGraphTotalSize() const
{
    return totalSize();
}

double SourceInstance::barGraphKeptPercent(GeneratedMediaKind kind) const
{
    std::lock_guard lock(m_mutex);
    // A share between parts and whole rather than a number up to 100: 25 kept bytes out of 100
    // give 0.25.
    return m_totalSize == 0 ? 0.0 : double(float(m_sizes.kept[kind]) / float(m_totalSize));
}

double SourceInstance::barGraphDeletedPercent(GeneratedMediaKind kind) const
{
    std::lock_guard lock(m_mutex);
    return m_totalSize == 0 ? 0.0 : double(float(m_sizes.deleted[kind]) / float(m_totalSize));
}

// Archiving.

QString SourceInstance::archiveClassName() const
{
    return ArchiveClassName;
}

void SourceInstance::encode(platform::KeyedArchiver& archiver) const
{
    // The missing state, the items and the sizes are not written: they depend on the disk and are
    // worked out again.
    std::lock_guard lock(m_mutex);
    archiver.encodeString(QStringLiteral("pathFromMountPoint"), m_pathFromMountPoint);
    archiver.encodeData(QStringLiteral("bookmarkData"), m_bookmarkData);
    archiver.encodeBool(QStringLiteral("active"), m_active);
    archiver.encodeInt64(QStringLiteral("userSortOrder"), m_userSortOrder);
}

void SourceInstance::decode(platform::KeyedUnarchiver& unarchiver)
{
    const QString path = unarchiver.decodeString(QStringLiteral("pathFromMountPoint"));
    const QByteArray bookmark = unarchiver.decodeData(QStringLiteral("bookmarkData"));
    // An archive without this key gives an active source.
    const bool active = unarchiver.decodeBool(QStringLiteral("active"), true);
    const int64_t order = unarchiver.decodeInt64(QStringLiteral("userSortOrder"));
    // This stores values and nothing more. The state of the folder is worked out once setVolume()
    // is called, so the volume should be set after decoding.
    std::lock_guard lock(m_mutex);
    m_pathFromMountPoint = path;
    m_bookmarkData = bookmark;
    m_active = active;
    m_userSortOrder = order;
}

} // namespace qy
