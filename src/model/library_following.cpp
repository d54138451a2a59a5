// LibraryInstance: following the bundle across moves and renames, reacting to
// the volume's file-system events, and the legacy-media scan.

#include "model/library_instance.h"

#include "foundation/reported_when_gone.h"
#include "foundation/string_helpers.h"
#include "logging/log.h"
#include "model/event_instance.h"
#include "model/event_scanner.h"
#include "model/file_tree.h"
#include "model/folder_measure.h"
#include "model/legacy_media_detector.h"
#include "model/library_bookmark.h"
#include "model/model_notifications.h"
#include "model/mount_path.h"
#include "model/volume.h"
#include "model/watch_turns.h"
#include "platform/dispatch.h"
#include "platform/operation_queue.h"
#include "platform/path_bytes.h"
#include "platform/processor_time.h"
#include "platform/trash.h"
#include "watching/es_event.h"

#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>

namespace qy {

namespace {

std::mutex gProviderMutex;
LibraryInstance::SourceFoldersProvider gSourceFoldersProvider;

QStringList sourceFolders(const Volume& volume)
{
    std::lock_guard lock(gProviderMutex);
    return gSourceFoldersProvider ? gSourceFoldersProvider(volume) : QStringList();
}

constexpr quint32 kCreatedRemovedRenamedModified = ESEvent::ItemCreated | ESEvent::ItemRemoved
    | ESEvent::ItemRenamed | ESEvent::ItemModified;

// A change of a folder, other than of its inode metadata only.
bool isDirectoryChange(quint32 flags)
{
    return (flags & ESEvent::ItemIsDir) && (flags & 0xFFFF0) != (ESEvent::ItemIsDir | ESEvent::ItemInodeMetaMod);
}

} // namespace

void LibraryInstance::setSourceFoldersProvider(SourceFoldersProvider provider)
{
    std::lock_guard lock(gProviderMutex);
    gSourceFoldersProvider = std::move(provider);
}

QString LibraryInstance::getCurrentPath(const QString& movedTo) const
{
    const QString path = fullPath();
    const uint64_t inode = fileSystemFileNumber();
    if (inode == 0 || path.isEmpty())
        return path;
    const auto isOurs = [inode](const FileFacts& facts) { return facts.isDirectory && facts.inode == inode; };
    const FileFacts here = FileTree::factsOf(path);
    if (isOurs(here))
        return path;
    if (!movedTo.isEmpty() && isOurs(FileTree::factsOf(movedTo)))
        return movedTo;
    // Renamed in its folder.
    const QString parent = QFileInfo(path).path();
    for (const FileTree::Entry& entry : FileTree::children(parent, true)) {
        if (isOurs(entry.facts))
            return parent + QLatin1Char('/') + entry.name;
    }
    return QString();
}

void LibraryInstance::updateBookmarkData()
{
    const std::shared_ptr<Volume> volume = this->volume();
    const QString path = fullPath();
    const FileFacts facts = FileTree::factsOf(path);
    const std::optional<QString> relative =
        volume ? MountPath::relativeToMountPoint(path, volume->mountPoint()) : std::nullopt;
    if (!facts.isDirectory || !relative) {
        setBookmarkData({});
        LGLogError("Unable to create bookmark for library '%@' (%@)", path,
                   QString::fromLocal8Bit(strerror(facts.isDirectory ? EXDEV : (facts.error ? facts.error : ENOTDIR))));
        return;
    }
    LibraryBookmark bookmark;
    bookmark.volumeName = volume->displayName();
    bookmark.pathFromMountPoint = *relative;
    bookmark.inode = facts.inode;
    setBookmarkData(bookmark.data());
}

bool LibraryInstance::relocateThroughBookmark()
{
    const std::shared_ptr<Volume> volume = this->volume();
    const std::optional<LibraryBookmark> bookmark = LibraryBookmark::fromData(bookmarkData());
    if (!volume || !bookmark || bookmark->volumeName != volume->displayName())
        return false;
    const QString mountPoint = volume->mountPoint();
    const std::optional<QString> found = bookmark->resolve(mountPoint, sourceFolders(*volume));
    if (!found || platform::isInTrash(*found) || !MountPath::relativeToMountPoint(*found, mountPoint))
        return false;
    if (*found != fullPath()) {
        setFullPath(*found);
        post(ModelNotifications::RootItemChanged);
    }
    return true;
}

bool LibraryInstance::relocateByIdentity()
{
    const std::shared_ptr<Volume> volume = this->volume();
    if (!volume || !volume->online())
        return false;
    LibraryBookmark identity;
    identity.pathFromMountPoint = pathFromMountPoint();
    identity.inode = fileSystemFileNumber();
    const QString mountPoint = volume->mountPoint();
    const std::optional<QString> found = identity.resolve(mountPoint, sourceFolders(*volume));
    if (!found || !MountPath::relativeToMountPoint(*found, mountPoint))
        return false;
    setFullPath(*found);
    setupFromPath();
    return true;
}

void LibraryInstance::handleItemMove()
{
    followMove(QString());
}

void LibraryInstance::followMove(const QString& movedTo)
{
    const QString former = fullPath();
    const QString current = getCurrentPath(movedTo);
    if (!current.isEmpty() && current == former && FileTree::factsOf(former).exists) {
        // Emptied in place (what a move left of a bundle it could not
        // remove), it is no library any more: a library holds its database.
        if (!FileTree::isEmptyFolder(former))
            return;
        markDeleted();
    } else if (current.isEmpty()) {
        // Not found by its identity. Only a bundle confirmed absent leaves the
        // catalogue: a failed look (a read error) changes nothing.
        const FileFacts facts = FileTree::factsOf(former);
        if (facts.exists || facts.error != ENOENT)
            return;
        // Our own copy or move is under way: the bundle may be between its
        // names, and the operation follows it once it ends.
        if (!operationInProgress().isEmpty()) {
            LGLogInfo("Library %@ is being moved: followed when the move ends", former);
            return;
        }
        // Moved to another folder of the volume's sources: found again there.
        if (!relocateByIdentity())
            setupFromPath();
    } else {
        setFullPath(current);
        setupFromPath();
    }

    if (!m_deleted) {
        const std::shared_ptr<Volume> volume = this->volume();
        const QString path = pathFromMountPoint();
        for (const std::shared_ptr<RootItem>& item : volume ? volume->rootItems() : std::vector<std::shared_ptr<RootItem>>()) {
            const auto other = std::dynamic_pointer_cast<LibraryInstance>(item);
            if (!other || other.get() == this || other->archiveClassName() != ArchiveClassName
                || other->pathFromMountPoint().compare(path, Qt::CaseInsensitive) != 0)
                continue;
            LGLogInfo("Library moved to: %@, but already found via Spotlight", fullPath());
            markDeleted();
            break;
        }
    }
    if (!m_deleted) {
        post(ModelNotifications::RootItemChanged);
        LGLogInfo("Library moved to: %@", fullPath());
        // The event folders moved with the bundle.
        for (const std::shared_ptr<EventInstance>& event : events())
            event->handlePotentialFolderChange();
        updateBookmarkData();
    } else {
        setBookmarkData({});
    }
}

std::shared_ptr<EventInstance> LibraryInstance::eventFromPath(const QString& path) const
{
    const QString bundle = fullPath();
    if (bundle.isEmpty() || !path.startsWith(bundle + QLatin1Char('/')))
        return nullptr;
    const QString rest = path.mid(bundle.size() + 1);
    if (rest.isEmpty())
        return nullptr;
    const QString first = rest.section(QLatin1Char('/'), 0, 0);
    for (const std::shared_ptr<EventInstance>& event : events()) {
        if (event->pathFromLibrary() == first)
            return event;
    }
    return nullptr;
}

void LibraryInstance::handlePotentialEventFolderChanges()
{
    const std::vector<std::shared_ptr<EventInstance>> before = events();
    std::vector<std::shared_ptr<EventInstance>> gone;
    for (const std::shared_ptr<EventInstance>& event : before) {
        if (event->handlePotentialFolderChange())
            gone.push_back(event);
    }
    for (const std::shared_ptr<EventInstance>& event : gone)
        removeEvent(event);
    // A new event's files may all be there already (written before its
    // database made the folder an event): no later change would scan it.
    for (const std::shared_ptr<EventInstance>& event : updateEventsList())
        EventScanner::scanEventAfter(event, 0, true);
    // The sums lose what left with an event.
    const std::vector<std::shared_ptr<EventInstance>> after = events();
    if (std::ranges::any_of(before, [&](const auto& event) { return std::ranges::find(after, event) == after.end(); })) {
        updateSizes();
        updateGain();
        post(ModelNotifications::RootItemUpdated);
    }
}

void LibraryInstance::measureAgain()
{
    const std::shared_ptr<Volume> volume = this->volume();
    if (m_deleted || !volume || !volume->online())
        return;
    auto work = [library = sharedLibrary()] {
        library->handleItemMove();
        if (library->m_deleted || library->missing())
            return;
        const std::vector<std::shared_ptr<EventInstance>> known = library->events();
        library->handlePotentialEventFolderChanges();
        for (const std::shared_ptr<EventInstance>& event : library->events()) {
            if (std::find(known.begin(), known.end(), event) != known.end())
                EventScanner::scanEventAfter(event, 0, true);
        }
        library->checkIfOpenInFCP();
        library->measureOutsideEvents();
        library->updateSizes();
        library->analyseSettingsPlist(true);
        library->post(ModelNotifications::RootItemUpdated);
    };
    if (platform::OperationQueue* queue = volume->diskOpQueue())
        queue->addReadOperation([work](platform::Operation&) { work(); });
    else
        work();
}

// Whether the path lies in a folder of the bundle that is no known event but
// is one now: a copy makes the folders first and the event's database later.
bool LibraryInstance::inFolderThatBecameEvent(const QString& path) const
{
    const QString bundle = fullPath();
    const QString rest = path.mid(bundle.size() + 1);
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    return slash > 0 && isEventFolder(bundle + QLatin1Char('/') + rest.left(slash));
}

bool LibraryInstance::followsFileEvents() const
{
    return true;
}

void LibraryInstance::refreshUnwatched(quint64 wholeWatchTurn, LookDone done)
{
    // The processor time of the look, reported once it has run or its work was dropped.
    const auto processorNs = reportedWhenGone(qint64(0), [done = std::move(done)](qint64 ns) {
        if (done)
            done(ns);
    });
    const std::shared_ptr<Volume> volume = this->volume();
    if (m_deleted || missing() || fullPath().isEmpty() || !volume || !volume->online())
        return;
    // One at a time: on a slow disk the refreshes take turns instead of
    // piling up. The flag goes with the work, run or dropped.
    if (m_refreshQueued.exchange(true))
        return;
    const std::shared_ptr<void> queued(nullptr, [library = sharedLibrary()](void*) { library->m_refreshQueued = false; });
    auto work = [library = sharedLibrary(), wholeWatchTurn, queued, processorNs] {
        const auto charge = qScopeGuard([&processorNs, started = platform::threadProcessorNs()] {
            *processorNs = platform::threadProcessorNs() - started;
        });
        // Where the watches were there when the last whole look began, they
        // reported every change since but those in the folders they leave out.
        const quint64 since = WatchTurns::last();
        const bool watchedSinceLastLook = wholeWatchTurn != 0 && wholeWatchTurn <= library->m_lookedWholeSince;
        if (!wholeWatchTurn) {
            library->catchUpWithBundle();
        } else if ((!watchedSinceLastLook || library->changedOutsideEventsUnwatched())
            && library->measureOutsideEvents()) { // its folders below the watched ones
            library->updateSizes();
        }
        if (library->m_deleted)
            return;
        const FolderMeasure::Reach reach = watchedSinceLastLook ? FolderMeasure::Reach::Unwatched : FolderMeasure::Reach::Whole;
        bool changed = false;
        for (const std::shared_ptr<EventInstance>& event : library->events()) {
            // An event never measured nor scanned in this session has its
            // first scan on the way.
            if (event->missing() || (!event->signatures().whole && !event->lastScanTime().isValid()))
                continue;
            if (EventScanner::changedSinceMeasured(event, reach)) {
                EventScanner::scanEventAfter(event, 0, true);
                changed = true;
            }
        }
        // Changed libraries go first for the watches.
        if (changed)
            library->setLastChangeWitnessed(QDateTime::currentDateTimeUtc());
        if (!watchedSinceLastLook)
            library->m_lookedWholeSince = since;
    };
    // It only reads the disk: it may run beside the scans.
    if (platform::OperationQueue* queue = volume->diskOpQueue())
        queue->addReadOperation([work](platform::Operation&) { work(); });
    else
        work();
}

quint64 LibraryInstance::lookedWholeSince() const
{
    return m_lookedWholeSince;
}

void LibraryInstance::catchUpWithBundle()
{
    handleItemMove();
    if (m_deleted)
        return;
    // Events come, go and are renamed in the bundle's own folder, and a
    // folder becomes an event once its database is written in it. Dates a
    // copy sets back (cp -a, rsync) hide those changes from a comparison of
    // modification dates with the clock; the mark sees them.
    const uint64_t folders = FolderMeasure::bundleFoldersMark(platform::canonicalPath(fullPath()));
    if (folders == 0 || m_bundleFoldersMark.exchange(folders) != folders)
        handlePotentialEventFolderChanges();
    // Each part tells of its own changes: a look that finds the bundle as it
    // was posts nothing, so neither the window nor the catalogue file works.
    checkIfOpenInFCP();
    if (measureOutsideEvents())
        updateSizes();
    if (analyseSettingsPlist(true))
        post(ModelNotifications::RootItemChanged);
}

void LibraryInstance::handleESEvent(const ESEvent& event)
{
    const quint32 flags = event.flags();
    const bool directoryChange = isDirectoryChange(flags);
    QString path = fullPath();
    if (path.isEmpty() || m_deleted)
        return;
    // Paths are compared as the file system does: case matters on Linux.
    if (directoryChange && isSubpathOfPath(path, event.path(), Qt::CaseSensitive)) {
        followMove(event.path());
        if (m_deleted) {
            setLastChangeWitnessed(QDateTime::currentDateTimeUtc());
            post(ModelNotifications::RootItemUpdated);
            return;
        }
        path = fullPath();
    }
    if (!isSubpathOfPath(event.path(), path, Qt::CaseSensitive))
        return;
    LGLogVerbose("Library URL Watcher for event: %@", event.description());
    // Changes went unreported (events lost, or folders the watch limit left
    // unwatched): everything is looked at again.
    if (event.mustRescanSubDirectories()) {
        refreshUnwatched(0);
        // A look the watches ask for (a tree the budget leaves out, events
        // dropped) is no change seen: the look tells what changed. Else a
        // tree giving its watches to another would rank first for them again.
        constexpr quint32 kLookOnly = ESEvent::MustScanSubDirs | ESEvent::UserDropped | ESEvent::KernelDropped;
        if (!(flags & ~kLookOnly))
            return;
    }
    if (event.isFinderInfoModified() || event.isXattrModified())
        recacheFinderCommentBackground(true);
    if (event.path() == path) {
        followMove(QString());
        if (!m_deleted)
            handlePotentialEventFolderChanges();
    } else if (directoryChange) {
        handlePotentialEventFolderChanges();
    }
    checkIfOpenInFCP();
    if (!m_deleted && (flags & kCreatedRemovedRenamedModified)) {
        if (const std::shared_ptr<EventInstance> changed = eventFromPath(event.path())) {
            EventScanner::scanEventAfter(changed, 2.0, true);
        } else if (inFolderThatBecameEvent(event.path())) {
            handlePotentialEventFolderChanges();
        } else if (m_eventsListMutex.try_lock()) {
            // No events-list pass under way: the change is outside the events.
            m_eventsListMutex.unlock();
            measureOutsideEvents();
            updateSizes();
            analyseSettingsPlist(true);
        }
    }
    setLastChangeWitnessed(QDateTime::currentDateTimeUtc());
    post(ModelNotifications::RootItemUpdated);
}

void LibraryInstance::runLegacyScan()
{
    platform::onBackground([library = sharedLibrary()] {
        bool showInfoIcon = false;
        bool hasLegacy = false;
        bool unable = false;
        for (const std::shared_ptr<EventInstance>& event : library->events()) {
            LegacyMediaDetector::runLegacyScan(event);
            showInfoIcon = showInfoIcon || event->showInfoIcon();
            hasLegacy = hasLegacy || event->hasLegacyMedia();
            unable = unable || event->unableToLegacyScan();
        }
        bool changed = false;
        {
            std::lock_guard lock(library->m_mutex);
            changed = library->m_showInfoIcon != showInfoIcon;
            library->m_showInfoIcon = showInfoIcon;
            library->m_hasLegacyMedia = hasLegacy;
            library->m_unableToLegacyScan = unable;
        }
        if (changed)
            library->post(ModelNotifications::RootItemChanged);
        library->post(ModelNotifications::RootItemLegacyScanned);
    });
}

} // namespace qy
