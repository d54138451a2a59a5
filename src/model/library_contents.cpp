// The library's events, sizes, cleaning choices, gains and refresh.
#include "model/library_instance.h"

#include "logging/log.h"
#include "model/bundle_layout.h"
#include "model/event_instance.h"
#include "model/event_scanner.h"
#include "model/file_tree.h"
#include "model/folder_measure.h"
#include "model/model_notifications.h"
#include "model/mount_path.h"
#include "model/volume.h"
#include "model/watch_turns.h"
#include "platform/operation_queue.h"
#include "platform/path_bytes.h"


#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qy {

// Returns a copy, so callers can walk the events, and call into them, without holding m_mutex. The
// shared pointers keep an event alive even if removeEvent takes it off the list meanwhile.
std::vector<std::shared_ptr<EventInstance>> LibraryInstance::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

void LibraryInstance::addEvent(const std::shared_ptr<EventInstance>& event)
{
    std::lock_guard lock(m_mutex);
    m_events.push_back(event);
}

void LibraryInstance::removeEvent(const std::shared_ptr<EventInstance>& event)
{
    std::lock_guard lock(m_mutex);
    m_events.erase(std::remove(m_events.begin(), m_events.end(), event), m_events.end());
}

bool LibraryInstance::isLeaf() const
{
    return false;
}

bool LibraryInstance::showCheckbox(GeneratedMediaKind kind) const
{
    if (kind == GeneratedMediaKind::HQ || kind == GeneratedMediaKind::Proxy)
        return true;
    return !hasExternalCache(); // the cache item shows the other three then
}

LibraryGroup LibraryInstance::group() const
{
    std::lock_guard lock(m_mutex);
    return m_group;
}

void LibraryInstance::setGroup(const LibraryGroup& group)
{
    std::lock_guard lock(m_mutex);
    m_group = group;
}

uint64_t LibraryInstance::totalSizeForSort() const
{
    uint64_t total = totalSize();
    // The group is copied under the lock, and the companions are asked after its release. They are
    // held weakly, so one that is gone adds nothing.
    for (const std::weak_ptr<RootItem>& companion : group().companions) {
        if (const auto item = companion.lock())
            total += item->totalSizeForSort();
    }
    return total;
}

uint64_t LibraryInstance::potentialGainForSort() const
{
    uint64_t total = potentialGain();
    for (const std::weak_ptr<RootItem>& companion : group().companions) {
        if (const auto item = companion.lock())
            total += item->potentialGain();
    }
    return total;
}

bool LibraryInstance::isEventFolder(const QString& folderPath) const
{
    // A folder counts as an event when it holds the event database; its name plays no part.
    return FileTree::factsOf(folderPath + QLatin1Char('/') + BundleLayout::EventDatabase).exists;
}

// Lists the top level of the bundle once, so that measuring and the update of the events can work
// from the same view of the disk. An empty path gives an empty listing, which the callers take as
// nothing to do.
LibraryInstance::BundleListing LibraryInstance::listBundle(const QString& bundlePath) const
{
    BundleListing listing;
    listing.path = bundlePath;
    if (listing.path.isEmpty())
        return listing;
    listing.entries = FileTree::children(listing.path, true);
    listing.isEvent.reserve(listing.entries.size());
    // Adds one flag for every entry, files included, because isEvent is read by the same index as
    // entries. Skipping an entry would shift all the flags after it.
    for (const FileTree::Entry& entry : listing.entries)
        listing.isEvent.push_back(entry.facts.isDirectory && isEventFolder(listing.path + QLatin1Char('/') + entry.name));
    return listing;
}

uint64_t LibraryInstance::librarySizeWithoutEvents(const QString& bundlePath, QDateTime* lastModified) const
{
    return sizeOutsideEvents(listBundle(bundlePath), lastModified);
}

// Adds up the files at the top of the bundle and everything below the folders that are no events.
// The events are left out because updateSizes adds their own totals to this figure.
uint64_t LibraryInstance::sizeOutsideEvents(const BundleListing& listing, QDateTime* lastModified) const
{
    LGLogVerbose("librarySizeWithoutEventsForURL for %@", listing.path);
    uint64_t total = 0;
    QDateTime newest;
    // Keeps the newest valid date. An invalid one, as from a folder where no date was gathered, is
    // ignored.
    const auto offer = [&newest](const QDateTime& date) {
        if (date.isValid() && (!newest.isValid() || date > newest))
            newest = date;
    };
    for (size_t i = 0; i < listing.entries.size(); ++i) {
        const FileTree::Entry& child = listing.entries[i];
        if (!child.facts.isDirectory) {
            // Symbolic links count as themselves: ".fcpcache" links to the bundle.
            total += child.facts.size;
            offer(child.facts.modified);
            continue;
        }
        if (listing.isEvent[i])
            continue;
        QDateTime newestBelow;
        // The dates below a folder are gathered only when the caller asked for them.
        total += FileTree::sizeBelow(listing.path + QLatin1Char('/') + child.name, lastModified ? &newestBelow : nullptr);
        offer(newestBelow);
    }
    // Stays invalid when nothing offered a date; updateSizes then keeps the library's earlier
    // date.
    if (lastModified)
        *lastModified = newest;
    return total;
}

bool LibraryInstance::measureOutsideEvents()
{
    return measureOutsideEvents(listBundle(platform::canonicalPath(fullPath())));
}

// Returns true only when the size or the newest date differs from what was stored, so an empty
// path, a cancelled run and an unchanged bundle all give false.
bool LibraryInstance::measureOutsideEvents(const BundleListing& listing)
{
    if (listing.path.isEmpty())
        return false;
    // Signed before it is measured: a change in between is seen again at the
    // next look, never missed.
    QStringList folders;
    for (size_t i = 0; i < listing.entries.size(); ++i) {
        if (listing.entries[i].facts.isDirectory && !listing.isEvent[i])
            folders << listing.path + QLatin1Char('/') + listing.entries[i].name;
    }
    const uint64_t signature = signUnwatchedOutsideEvents(folders);
    QDateTime newest;
    const uint64_t size = sizeOutsideEvents(listing, &newest);
    // The cancelled operation may have ended the walk early and left a sum that is too small. It
    // is dropped before anything is stored, the signature included.
    if (const platform::Operation* operation = platform::Operation::current(); operation && operation->isCancelled())
        return false; // cut short: the sizes measured before stay
    std::lock_guard lock(m_mutex);
    const bool changed = m_totalSizeWithoutEvents != size || m_lastModificationToNonEvent != newest;
    m_lastModificationToNonEvent = newest;
    m_totalSizeWithoutEvents = size;
    // The folders are kept with their signature, so that changedOutsideEventsUnwatched signs the
    // same folders and compares like with like.
    m_outsideEvents = {folders, signature};
    return changed;
}

uint64_t LibraryInstance::signUnwatchedOutsideEvents(const QStringList& folders)
{
    // The bundle's own folders are watched as events are, to the same depth.
    uint64_t signature = 0;
    // The signatures are summed, so the order of the folders does not matter. Unsigned overflow
    // just wraps and does no harm, as the sum is only compared for equality.
    for (const QString& folder : folders)
        signature += FolderMeasure::signEvent(folder, FolderMeasure::Reach::Unwatched).signatures.unwatched;
    return signature;
}

bool LibraryInstance::changedOutsideEventsUnwatched()
{
    // Copies the record and lets go of the lock before the disk is read, which can be slow. When
    // nothing was ever measured there is nothing to compare with, and the answer is that it
    // changed.
    const std::optional<OutsideEvents> known = [this] {
        std::lock_guard lock(m_mutex);
        return m_outsideEvents;
    }();
    return !known || signUnwatchedOutsideEvents(known->folders) != known->unwatchedSignature;
}

std::vector<std::shared_ptr<EventInstance>> LibraryInstance::updateEventsList()
{
    return updateEventsList(listBundle(platform::canonicalPath(fullPath())), false);
}

// Brings the list in line with the folders on disk and returns the events it added. With events A
// and B known and B and C on disk, B is kept, C is added and returned, and A is removed.
// m_eventsListMutex is held for the whole pass and m_mutex only for short moments inside it, so
// code that holds m_mutex must not call this.
std::vector<std::shared_ptr<EventInstance>> LibraryInstance::updateEventsList(const BundleListing& listing, bool inRefresh)
{
    // One pass at a time: two passes (a refresh on the disk queue and a
    // file-system event) would otherwise both add a new folder.
    std::lock_guard passLock(m_eventsListMutex);
    std::vector<std::shared_ptr<EventInstance>> added;
    if (listing.path.isEmpty())
        return added;
    LGLogVerbose("Updating events for %@", listing.path);

    // Starts with all known events; each one found on disk is struck off, and what is left at the
    // end has no folder any more.
    std::vector<std::shared_ptr<EventInstance>> stale = events();
    for (size_t i = 0; i < listing.entries.size(); ++i) {
        const FileTree::Entry& child = listing.entries[i];
        if (!listing.isEvent[i] || child.name.startsWith(QLatin1Char('.')))
            continue; // hidden folders are no events
        const QString childPath = listing.path + QLatin1Char('/') + child.name;
        std::shared_ptr<EventInstance> found;
        {
            std::lock_guard lock(m_mutex);
            for (const std::shared_ptr<EventInstance>& event : m_events) {
                if (event->pathFromLibrary() == child.name) {
                    found = event;
                    break;
                }
            }
        }
        if (found) {
            // A folder without subfolders keeps the date it had.
            const QDateTime newest = inRefresh ? QDateTime() : FolderMeasure::eventFolders(childPath).newestBelow;
            if (newest.isValid())
                found->setLastModified(newest);
            stale.erase(std::remove(stale.begin(), stale.end(), found), stale.end());
        } else {
            // In a refresh the projects are left for the scan that follows, which lists them in
            // its own walk. Outside one they are read at once.
            added.push_back(EventInstance::create(child.name, sharedLibrary(),
                                                  inRefresh ? EventInstance::ProjectFolders::Defer
                                                            : EventInstance::ProjectFolders::Read));
            // Done with m_mutex released, since addEvent takes it itself.
            addEvent(added.back());
        }
    }
    for (const std::shared_ptr<EventInstance>& event : stale)
        removeEvent(event);
    // The row's children follow the list.
    if (!added.empty() || !stale.empty())
        post(ModelNotifications::RootItemUpdated);
    return added;
}

uint64_t LibraryInstance::size(GeneratedMediaKind kind) const
{
    std::lock_guard lock(m_mutex);
    return m_sizes[kind];
}

uint64_t LibraryInstance::sizeToDelete(GeneratedMediaKind kind) const
{
    std::lock_guard lock(m_mutex);
    return m_sizesToDelete[kind];
}

// The originals plus the five generated kinds. This is less than the total size, which also holds
// databases and other files, and it is the whole that the bar graph is measured against.
uint64_t LibraryInstance::mediaSize() const
{
    std::lock_guard lock(m_mutex);
    uint64_t total = m_originalsSize;
    for (GeneratedMediaKind kind : kGeneratedMediaKinds)
        total += m_sizes[kind];
    return total;
}

bool LibraryInstance::canDelete(GeneratedMediaKind kind) const
{
    std::lock_guard lock(m_mutex);
    return m_canDelete[kind];
}

CleaningChoice LibraryInstance::shouldDelete(GeneratedMediaKind kind) const
{
    std::lock_guard lock(m_mutex);
    return m_choices[kind];
}

bool LibraryInstance::storeChoice(GeneratedMediaKind kind, CleaningChoice choice)
{
    std::lock_guard lock(m_mutex);
    // exchange stores the new choice and hands back the old one for the comparison. Unset and 0
    // differ, so a first choice of "not chosen" counts as a change too.
    return std::exchange(m_choices[kind], choice) != choice;
}

void LibraryInstance::setShouldDelete(GeneratedMediaKind kind, CleaningChoice choice)
{
    // The row shows the choice, whether or not it changes the gain.
    if (storeChoice(kind, choice))
        post(ModelNotifications::RootItemUpdated);
    // Called even when the stored choice was already the same: an event may be unset or differ
    // from it, and this is what passes the choice down.
    libraryConditionsWereChanged();
}

bool LibraryInstance::canDoClean() const
{
    if (!onlineState())
        return false;
    std::lock_guard lock(m_mutex);
    // Nothing is cleaned from a library while it is copied.
    if (!m_operationInProgress.isEmpty())
        return false;
    for (GeneratedMediaKind kind : kGeneratedMediaKinds) {
        // A partial choice, -1, is enough, since some event has then something chosen.
        if (isChosen(m_choices[kind]))
            return true;
    }
    return false;
}

// Rebuilds the library's figures from its events and from the part measured outside them. It reads
// only values already held in memory, so measureOutsideEvents and the event scans have to run
// first for new sizes to show.
void LibraryInstance::updateSizes()
{
    m_sizesRun.run([this] {
        LGLogVerbose("Updating size of library %@", displayName());
        const std::vector<std::shared_ptr<EventInstance>> events = this->events();
        uint64_t total = 0;
        uint64_t originals = 0;
        PerKind<uint64_t> sizes;
        bool showInfo = false, missingWithHQ = false, missingMedia = false, legacy = false;
        // The events and the volume are asked before m_mutex is taken, so no call into another
        // object is made while it is held. A warning on one event is enough to raise it for the
        // library.
        for (const std::shared_ptr<EventInstance>& event : events) {
            total += event->totalSize();
            originals += event->originalsSize();
            for (GeneratedMediaKind kind : kGeneratedMediaKinds)
                sizes[kind] += event->size(kind);
            showInfo = showInfo || event->showInfoIcon();
            missingWithHQ = missingWithHQ || event->hasMissingMediaWithCorrespondingHQ();
            missingMedia = missingMedia || event->hasMissingMedia();
            legacy = legacy || event->hasLegacyMedia();
        }
        const bool online = volumeIsOnline();
        bool showInfoChanged;
        bool changed;
        {
            std::lock_guard lock(m_mutex);
            showInfoChanged = showInfo != m_showInfoIcon;
            PerKind<bool> canDelete;
            // Media can be deleted only where there is some and the disk is there, so going
            // offline clears every kind.
            for (GeneratedMediaKind kind : kGeneratedMediaKinds)
                canDelete[kind] = online && sizes[kind] != 0;
            const QDateTime lastModified
                = m_lastModificationToNonEvent.isValid() ? m_lastModificationToNonEvent : m_lastModified;
            // What the row, the sums and the catalogue file show: a pass that
            // finds them as they were tells no one.
            changed = showInfoChanged || lastModified != m_lastModified
                || m_totalSize != m_totalSizeWithoutEvents + total || m_originalsSize != originals
                || m_sizes != sizes || m_canDelete != canDelete || m_hasMissingMediaWithCorrespondingHQ != missingWithHQ
                || m_hasMissingMedia != missingMedia || m_hasLegacyMedia != legacy;
            m_showInfoIcon = showInfo;
            m_lastModified = lastModified;
            // With 3 GB outside the events and two events of 10 and 5 GB, the total is 18 GB.
            m_totalSize = m_totalSizeWithoutEvents + total;
            m_originalsSize = originals;
            m_sizes = sizes;
            m_canDelete = canDelete;
            m_hasMissingMediaWithCorrespondingHQ = missingWithHQ;
            m_hasMissingMedia = missingMedia;
            m_hasLegacyMedia = legacy;
        }
        // Needs the new m_sizes, hence after the block that stores them. It does its own
        // comparison and its own post, so it runs even when nothing else changed.
        updatePotentialGain();
        if (!changed)
            return;
        post(ModelNotifications::RootItemUpdated);
        // A change of the info icon is announced as a change of the item itself, anything else as
        // a change of sizes only.
        post(showInfoChanged ? ModelNotifications::RootItemChanged : ModelNotifications::RootItemUpdatedSizes);
    });
}

void LibraryInstance::updatePotentialGain()
{
    uint64_t potential = 0;
    {
        std::lock_guard lock(m_mutex);
        for (GeneratedMediaKind kind : kGeneratedMediaKinds)
            potential += m_sizes[kind];
    }
    // Compares with the value that RootItem holds and stops when it is equal, so repeated passes
    // send no needless notifications.
    if (potential == RootItem::potentialGain())
        return;
    setPotentialGain(potential);
    post(ModelNotifications::RootItemUpdatedSizes);
}

// Works from the choices of the events, not from the library's own. With 4 GB of render files in a
// chosen event and 6 GB in another that is not, the library shows -1 and the gain is 4 GB.
void LibraryInstance::updateGain()
{
    PerKind<uint64_t> toDelete;
    for (const std::shared_ptr<EventInstance>& event : events()) {
        for (GeneratedMediaKind kind : kGeneratedMediaKinds) {
            if (isChosen(event->shouldDelete(kind)))
                toDelete[kind] += event->size(kind);
        }
    }
    uint64_t gain = 0;
    for (GeneratedMediaKind kind : kGeneratedMediaKinds)
        gain += toDelete[kind];
    {
        std::lock_guard lock(m_mutex);
        // Both are compared because the sum can stay the same while the kinds trade places: 2 GB
        // of proxies instead of 2 GB of render files changes the row but not the gain.
        if (m_sizesToDelete == toDelete && RootItem::gain() == gain)
            return;
        m_sizesToDelete = toDelete;
    }
    setGain(gain);
    post(ModelNotifications::RootItemUpdatedSizes);
    post(ModelNotifications::RootItemUpdated);
}

void LibraryInstance::eventSizesUpdated(const EventInstance&)
{
    // The sizes come first, so that listeners told of the new gain find m_sizes up to date.
    updateSizes();
    updateGain();
}

// Runs after each event's scan, but stamps the library only once all its events were scanned in
// this session. Until then m_lastScan keeps its old value, and an interrupted round is not taken
// for a complete one.
void LibraryInstance::eventScanFinished(const EventInstance&)
{
    const std::vector<std::shared_ptr<EventInstance>> events = this->events();
    bool allScanned = true;
    bool anyExports = false;
    QDateTime roundStart;
    for (const std::shared_ptr<EventInstance>& event : events) {
        allScanned = allScanned && event->scannedInThisSession();
        anyExports = anyExports || event->hasExports();
        const QDateTime start = event->lastScanTime();
        // The earliest start counts. With scans begun at 10:00 and 10:05 the stamp is 10:00, so an
        // event changed at 10:03 is newer than it and gets a full scan at the next refresh.
        if (start.isValid() && (!roundStart.isValid() || start < roundStart))
            roundStart = start;
    }
    {
        std::lock_guard lock(m_mutex);
        if (allScanned) {
            // Stamped with the start of the round: a folder changed while the
            // round ran is newer than the stamp and is rescanned next time.
            m_lastScan = roundStart.isValid() ? roundStart : QDateTime::currentDateTimeUtc();
            // refreshContents scans everything while the recorded version is below 2, so this has
            // to be written together with the stamp.
            m_lastScanVersion = 2;
        }
        m_hasExports = anyExports;
    }
    updateSizes();
    updateGain();
}

// Carries choices upwards: the events' choices are folded into the library's.
// m_updatingEventConditions stops the downward push that setShouldDelete starts. Without it a
// folded -1 would be written into the events and would count as chosen even in those that had not
// chosen the kind.
void LibraryInstance::eventConditionsWereChanged()
{
    // setShouldDelete below leads to libraryConditionsWereChanged, which takes this mutex again on
    // the same thread, so it has to be one that allows that.
    std::lock_guard guard(m_conditionsMutex);
    if (m_updatingEventConditions)
        return;
    m_updatingEventConditions = true;
    updateGain();
    const std::vector<std::shared_ptr<EventInstance>> events = this->events();
    PerKind<int> folded;
    for (GeneratedMediaKind kind : kGeneratedMediaKinds) {
        std::vector<ChildChoice> children;
        children.reserve(events.size());
        for (const std::shared_ptr<EventInstance>& event : events)
            children.push_back({event->canDelete(kind), event->shouldDelete(kind)});
        folded[kind] = foldChildChoices(children);
    }
    for (GeneratedMediaKind kind : kGeneratedMediaKinds)
        setShouldDelete(kind, folded[kind]); // the push this causes returns at once: the guard is set
    m_updatingEventConditions = false;
}

// Carries choices downwards from the library to its events, the counterpart of
// eventConditionsWereChanged. The shared flag lets only one direction run at a time, so the two
// cannot call each other without end.
void LibraryInstance::libraryConditionsWereChanged()
{
    bool changed = false;
    {
        std::lock_guard guard(m_conditionsMutex);
        if (m_updatingEventConditions)
            return;
        m_updatingEventConditions = true;
        // A copy, so that m_mutex is free again while the events are asked and set.
        const PerKind<CleaningChoice> choices = [this] {
            std::lock_guard lock(m_mutex);
            return m_choices;
        }();
        for (const std::shared_ptr<EventInstance>& event : events()) {
            for (GeneratedMediaKind kind : kGeneratedMediaKinds) {
                // An event that has nothing to delete for a kind gets 0 whatever the library says,
                // and so adds nothing to the gain.
                const CleaningChoice target = event->canDelete(kind) ? choices[kind] : CleaningChoice(0);
                const CleaningChoice current = event->shouldDelete(kind);
                if (!current.has_value() || current != target) {
                    event->setShouldDelete(kind, target);
                    changed = true;
                }
            }
        }
        m_updatingEventConditions = false;
    }
    // Folds the result back up, as events that had to refuse may have changed the picture. It
    // waits until the flag is cleared, because with the flag set the call would return at once and
    // neither the gain nor the library's choice would follow.
    if (changed)
        eventConditionsWereChanged();
}

uint64_t LibraryInstance::barGraphTotalSize() const
{
    return mediaSize();
}

double LibraryInstance::barGraphKeptPercent(GeneratedMediaKind kind) const
{
    const uint64_t whole = mediaSize();
    if (whole == 0)
        return 0;
    const uint64_t kindSize = size(kind);
    // The two sizes are updated at different times and read under separate locks, so the part to
    // delete can briefly exceed the whole kind. Without the limit the unsigned subtraction below
    // would wrap to a huge number.
    const uint64_t deleted = std::min(sizeToDelete(kind), kindSize);
    // A fraction from 0 to 1. With 20 GB of media, 8 GB of the kind and 3 GB of it to delete, this
    // gives 0.25 and barGraphDeletedPercent gives 0.15.
    return static_cast<double>(static_cast<float>(kindSize - deleted) / static_cast<float>(whole));
}

double LibraryInstance::barGraphDeletedPercent(GeneratedMediaKind kind) const
{
    const uint64_t whole = mediaSize();
    if (whole == 0)
        return 0;
    const uint64_t deleted = std::min(sizeToDelete(kind), size(kind));
    return static_cast<double>(static_cast<float>(deleted) / static_cast<float>(whole));
}

// Has three outcomes. An offline volume clears what can be cleaned and the choices; a bundle that
// is found is set up and refreshed; one known to be gone is reset as missing. When the disk
// answers with another error, the data stays as it is.
void LibraryInstance::reactToOnlineStatus()
{
    if (pathFromMountPoint().isEmpty())
        return;
    const std::shared_ptr<Volume> volume = this->volume();
    if (!volume || !volume->online()) {
        {
            std::lock_guard lock(m_mutex);
            for (GeneratedMediaKind kind : kGeneratedMediaKinds)
                m_canDelete[kind] = false;
            m_showInfoIcon = false;
            m_isOpenInFCP = false;
            m_lockLook.clear();
        }
        // Done after the lock is released, since setShouldDelete takes m_mutex itself and passes
        // the choice on to the events.
        for (GeneratedMediaKind kind : kGeneratedMediaKinds)
            setShouldDelete(kind, 0);
        updateSizes();
        for (const std::shared_ptr<EventInstance>& event : events())
            event->reactToOnlineStatus();
        post(ModelNotifications::RootItemUpdated);
        return;
    }

    const QString path = MountPath::join(volume->mountPoint(), pathFromMountPoint());
    if (path.isEmpty())
        return;
    // Stored before the folder is looked at, so that relocateThroughBookmark can replace it; the
    // path is read anew through fullPath() after that.
    setFullPath(path);
    FileFacts facts = FileTree::factsOf(path);
    // The bundle is searched for only when the old place is surely empty or holds something that
    // is no folder. A read error says nothing about a move, so it starts no search.
    if (!facts.isDirectory && (facts.exists || facts.error == ENOENT) && relocateThroughBookmark())
        facts = FileTree::factsOf(fullPath());
    if (facts.isDirectory) {
        setupFromPath();
        // Setting up from the path can leave the library marked as deleted; nothing more is then
        // recorded or scanned.
        if (m_deleted)
            return;
        {
            std::lock_guard lock(m_mutex);
            m_lastModified = facts.modified;
            m_dateCreated = facts.created;
            m_fileSystemFileNumber = facts.inode;
            m_lastChangeWitnessed = facts.modified;
        }
        setMissing(false);
        updateBookmarkData();
        recacheFinderCommentBackground(true);
        refreshContents();
    } else if (facts.exists || facts.error == ENOENT) {
        resetForMissingBundle();
    } else {
        // Not known to be absent (an I/O or permission error): keep what we have.
        LGLogWarn("Cannot read library %@: %@", fullPath(), strerror(facts.error));
    }
}

// Measures the bundle, updates the list of events and starts a scan for each, on the volume's disk
// queue if it has one and directly otherwise. The work holds a shared pointer, so the library
// outlives its wait in the queue.
void LibraryInstance::refreshContents()
{
    auto work = [library = sharedLibrary()] {
        // Taken before the first disk call. A watch that starts while the work runs may have
        // missed changes made earlier in it, and must not count as covering them.
        const quint64 since = WatchTurns::last();
        // One listing of the bundle serves both.
        const BundleListing listing = library->listBundle(platform::canonicalPath(library->fullPath()));
        library->measureOutsideEvents(listing);
        const std::vector<std::shared_ptr<EventInstance>> added = library->updateEventsList(listing, true);
        // A full scan unless a complete scan is recorded, the event was
        // measured and nothing in its folder has changed since. Changes made
        // while no one watched (the disk used elsewhere, or while the
        // application was closed), files grown or rewritten in place among
        // them, show only in what the folder's entries are now.
        const QDateTime lastScan = library->lastScan();
        const bool scanAll = !lastScan.isValid() || library->lastScanVersion() < 2;
        for (const std::shared_ptr<EventInstance>& event : library->events()) {
            // New events are told from known ones by the list just returned, as both are in
            // events() by now.
            const bool isNew = std::find(added.begin(), added.end(), event) != added.end();
            // A new event has just come online.
            if (!isNew)
                event->reactToOnlineStatus(EventInstance::ProjectFolders::Defer);
            // Coming online dated the event by its own folder. An event never
            // measured (new, moved in) is measured whatever its dates.
            const bool unmeasured = !event->missing() && (isNew || event->totalSize() == 0);
            // The tests in memory come first. Only an event that passes them all is compared with
            // its folder on disk, which costs a walk.
            bool fullScan = scanAll || unmeasured || lastScan < event->lastModified();
            // The walk of a full scan lists the projects; the walk that looks
            // for changes does too when it finds none.
            if (!fullScan && !event->missing())
                fullScan = EventScanner::changedSinceMeasured(event, FolderMeasure::Reach::Whole);
            EventScanner::scanEventAfter(event, 0, fullScan);
        }
        // Takes in the newly measured part outside the events and any event that was added or
        // removed.
        library->updateSizes();
        // Every event compared whole: watches there before this began
        // reported every change since.
        library->m_lookedWholeSince = since;
    };
    // It only reads the disk: it may run beside the scans and other refreshes.
    const std::shared_ptr<Volume> volume = this->volume();
    if (platform::OperationQueue* queue = volume ? volume->diskOpQueue() : nullptr)
        queue->addReadOperation([work](platform::Operation&) { work(); });
    else
        work();
}

// Forgets the sizes, warnings and lock state of a bundle that is known to be gone, but keeps the
// library and its events as items marked missing.
void LibraryInstance::resetForMissingBundle()
{
    setMissing(true);
    {
        std::lock_guard lock(m_mutex);
        m_bookmarkData.clear();
        m_totalSize = 0;
        m_sizes = PerKind<uint64_t>();
        m_showInfoIcon = false;
        m_hasMissingMediaWithCorrespondingHQ = false;
        m_hasMissingMedia = false;
        m_hasLegacyMedia = false;
        m_isOpenInFCP = false;
        m_lockLook.clear();
    }
    // Its events went with the bundle: one line and no disk call for them.
    const QString bundle = fullPath();
    for (const std::shared_ptr<EventInstance>& event : events()) {
        // An event without a folder name is skipped, as its path would be that of the bundle
        // itself.
        if (!event->pathFromLibrary().isEmpty())
            event->markMissing(bundle + QLatin1Char('/') + event->pathFromLibrary());
    }
    // Runs after the sizes were set to zero, so the potential gain falls to zero with them.
    updatePotentialGain();
    LGLogInfo("'%@' is missing", bundle);
    post(ModelNotifications::RootItemUpdated);
}

} // namespace qy
