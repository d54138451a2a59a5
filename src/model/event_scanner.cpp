/*
 * Keeps what an event knows of its disk use in step with its folder. scanEventAfter() answers a
 * quick request on the spot; a full one gets a number and goes to the volume's disk queue, at once
 * or by way of the main thread after a delay. There runScan() walks the folder, sorts the entries
 * into sizes, external references and optimized-media records, and stores the sizes and records
 * after a second check that the volume is online. The request numbers and the table of events
 * under scan are process-wide, each behind its own mutex, as several threads use them.
 */
#include "model/event_scanner.h"

#include "logging/log.h"
#include "model/bundle_layout.h"
#include "model/event_database_reader.h"
#include "model/event_exports.h"
#include "model/event_external_media.h"
#include "model/event_instance.h"
#include "model/external_file_reference.h"
#include "model/folder_measure.h"
#include "model/library_instance.h"
#include "model/model_notifications.h"
#include "model/physical_external_file.h"
#include "model/physical_group.h"
#include "model/volume.h"
#include "platform/dispatch.h"
#include "platform/mount_table.h"
#include "platform/operation_queue.h"
#include "platform/path_bytes.h"
#include "platform/real_path.h"

#include <QSet>

#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace qy {

namespace {

// The count of full requests per event, kept beside the events so that any
// thread can take a number without touching the event's own state.
class ScanReferences {
public:
    static ScanReferences& shared()
    {
        static ScanReferences* references = new ScanReferences; // never destroyed, as the scans may outlive main
        return *references;
    }

    // A first request finds no entry, so the map makes one at 0 and the number given out is 1.
    // Pruning first cannot drop this event's own count, because the caller's shared pointer keeps
    // it from expiring.
    uint32_t next(const std::shared_ptr<EventInstance>& event)
    {
        std::lock_guard lock(m_mutex);
        prune();
        return ++m_counts[event];
    }

    // Gives 0 for an event that never had a full request, without adding an entry for it.
    uint32_t current(const std::weak_ptr<const EventInstance>& event)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_counts.find(event);
        return it == m_counts.end() ? 0 : it->second;
    }

private:
    // Sweeps out the counts of events that are gone, but just when the map has reached the
    // threshold, so that most calls pay nothing. With 200 live entries left the next sweep waits
    // for 400; with 50 left it waits for 256.
    void prune()
    {
        if (m_counts.size() < m_pruneAt)
            return;
        std::erase_if(m_counts, [](const auto& entry) { return entry.first.expired(); });
        m_pruneAt = std::max<size_t>(256, m_counts.size() * 2);
    }

    std::mutex m_mutex;
    // Ordered by owner rather than by address: a key keeps its place after its event has died, and
    // a new event made at the same address does not inherit the old count.
    std::map<std::weak_ptr<const EventInstance>, uint32_t, std::owner_less<>> m_counts;
    size_t m_pruneAt = 256;
};

// The events being scanned: scans of different events run side by side (the
// disk queue lets reads run in parallel), two scans of one event never do. A
// scan that asks for a scan of its own event on its own thread goes on.
class EventsBeingScanned {
public:
    static EventsBeingScanned& shared()
    {
        // Never destroyed: scans may still run on pool threads at exit.
        static EventsBeingScanned* scanning = new EventsBeingScanned;
        return *scanning;
    }

    class Hold {
    public:
        // Ties the entry to a scope, so that every return out of a scan gives the event back. The
        // pointer is used as a key only, and the holder must keep the event alive meanwhile.
        explicit Hold(const EventInstance* event) : m_event(event) { shared().enter(event); }
        ~Hold() { shared().leave(m_event); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        const EventInstance* m_event;
    };

private:
    // depth counts the nested holds of the one thread that owns the event.
    struct Owner {
        std::thread::id thread;
        int depth = 0;
    };

    void enter(const EventInstance* event)
    {
        std::unique_lock lock(m_mutex);
        const std::thread::id self = std::this_thread::get_id();
        // Passes when nobody holds the event or when this thread already does. Without the second
        // case a nested scan would wait for itself forever.
        m_changed.wait(lock, [&] {
            const auto found = m_owners.find(event);
            return found == m_owners.end() || found->second.thread == self;
        });
        // Makes the entry with depth 0 on the first hold and finds the existing one on a nested
        // hold.
        Owner& owner = m_owners[event];
        owner.thread = self;
        ++owner.depth;
    }

    void leave(const EventInstance* event)
    {
        {
            std::lock_guard lock(m_mutex);
            const auto found = m_owners.find(event);
            // An inner hold only lowers the depth; the entry goes, and waiters are woken, when the
            // outermost hold ends.
            if (--found->second.depth > 0)
                return;
            m_owners.erase(found);
        }
        // Wakes all waiters because they share one condition variable while waiting for different
        // events: waking a single one could pick a thread whose event is still held.
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<const EventInstance*, Owner> m_owners;
};

// One lock per process around scheduling, as the volume queues are scheduled
// from the main thread and from the queues themselves.
std::mutex gScheduleMutex;

std::mutex gClockMutex;
EventScanner::Clock gClock;

// Cuts at the last dot, unless that is the first character: "clip.mov" gives "clip", "a.b.mov"
// gives "a.b", and ".hidden" stays whole.
QString withoutExtension(const QString& name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// Tells a file that is gone from one whose disk is merely away: a missing file counts only while
// its volume is online. Without a group or a volume the answer is false.
bool onlineAndMissing(const std::shared_ptr<PhysicalExternalFile>& file)
{
    if (!file || !file->missing())
        return false;
    const std::shared_ptr<PhysicalGroup> group = file->physicalGroup();
    const std::shared_ptr<Volume> volume = group ? group->volume() : nullptr;
    return volume && volume->online();
}

bool volumeOnline(const EventInstance& event)
{
    const std::shared_ptr<LibraryInstance> library = event.library();
    const std::shared_ptr<Volume> volume = library ? library->volume() : nullptr;
    return volume && volume->online();
}

// Works from the sizes stored on the event, so in a scan it has to come after setSizes().
void updateCanDelete(EventInstance& event)
{
    for (GeneratedMediaKind kind :
         {GeneratedMediaKind::Proxy, GeneratedMediaKind::Render, GeneratedMediaKind::Shared, GeneratedMediaKind::Flow})
        event.setCanDelete(kind, event.size(kind) != 0);
}

// Called on the ways out of runScan() that end a request, with or without a result. The
// thinned-out way skips it, as a later request will report.
void finished(const std::shared_ptr<EventInstance>& event)
{
    if (const std::shared_ptr<LibraryInstance> library = event->library())
        library->eventScanFinished(*event);
}

QString joined(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

} // namespace

void EventScanner::setClock(Clock clock)
{
    std::lock_guard lock(gClockMutex);
    gClock = std::move(clock);
}

// The replaced clock is called with its mutex held, so it must not call setClock() or now()
// itself.
QDateTime EventScanner::now()
{
    std::lock_guard lock(gClockMutex);
    return gClock ? gClock() : QDateTime::currentDateTimeUtc();
}

uint32_t EventScanner::scanReference(const EventInstance& event)
{
    return ScanReferences::shared().current(event.weak_from_this());
}

void EventScanner::install()
{
    EventExternalMedia::setRescanRequester(&EventScanner::scanEventAfter);
}

void EventScanner::scanEventAfter(const std::shared_ptr<EventInstance>& event, double seconds, bool fullScan)
{
    if (!event || !volumeOnline(*event))
        return;
    // A quick request takes no number, so it never causes a waiting full scan to be thinned out.
    if (!fullScan) {
        event->externalMedia().updateExternalMediaStatus(event, true);
        updateCanDelete(*event);
        ModelNotifications::post(ModelNotifications::RootItemUpdated, event);
        return;
    }
    // The number is taken when the request is made, not when the scan runs. That is how a scan
    // waiting in the queue can later see that a newer request exists.
    const uint32_t reference = ScanReferences::shared().next(event);
    const std::shared_ptr<LibraryInstance> library = event->library();
    const std::shared_ptr<Volume> volume = library ? library->volume() : nullptr;
    platform::OperationQueue* queue = volume ? volume->diskOpQueue() : nullptr;
    if (!queue) {
        // No queue (a volume without one, in tests): the caller does the work.
        runScan(event, reference);
        return;
    }
    // The operation holds the event, and the volume, until it has run.
    auto body = [event, volume, reference](platform::Operation& operation) {
        if (!operation.isCancelled())
            runScan(event, reference);
    };
    std::lock_guard lock(gScheduleMutex);
    if (seconds > 0) {
        const int milliseconds = int(std::lround(seconds * 1000.0));
        platform::onMainAfter(milliseconds, [event, volume, body] {
            LGLogDebug("scanEventAfter H for %@", event->fullPath());
            // The queue is asked for again, as the volume may have none by the time the delay is
            // over; the request is then dropped.
            if (platform::OperationQueue* queue = volume->diskOpQueue())
                queue->addReadOperation(body);
        });
    } else {
        LGLogDebug("scanEventAfter I for %@", event->fullPath());
        queue->addReadOperation(body);
    }
}

bool EventScanner::changedSinceMeasured(const std::shared_ptr<EventInstance>& event, FolderMeasure::Reach reach)
{
    const EventInstance::KnownSignatures known = event->signatures();
    // Past this line a reach of Unwatched means that the unwatched signature is known, which the
    // dereferences of it below rely on.
    if (!known.unwatched)
        reach = FolderMeasure::Reach::Whole;
    // With nothing to compare against, the answer is given without touching the disk.
    if (!known.whole && reach == FolderMeasure::Reach::Whole)
        return true;
    // Nothing lay below the watches' reach at the last scan: a folder made
    // there since was made in a watched one, which reported it.
    if (reach == FolderMeasure::Reach::Unwatched && *known.unwatched == 0)
        return false;
    const QString path = event->fullPath();
    const QString canonical = platform::canonicalPath(path);
    const FolderMeasure::EventSignatures now
        = FolderMeasure::signEvent(canonical.isEmpty() ? path : canonical, reach, known.linked);
    // There is no project list to pass on from a folder that could not be read, hence the null,
    // yet coming online is still brought to its end.
    if (!now.listed) {
        event->finishComingOnline(nullptr);
        return false;
    }
    if (reach == FolderMeasure::Reach::Unwatched)
        return now.signatures.unwatched != *known.unwatched;
    if (now.signatures.whole != *known.whole)
        return true;
    // Reached only after a whole walk with an equal signature. The known whole signature is handed
    // along with the fresh unwatched and linked ones, so the next check can use the shorter walk.
    event->noteUnwatchedSignature(*known.whole, now.signatures.unwatched, now.signatures.linked);
    event->finishComingOnline(&now.projects);
    return false;
}

void EventScanner::runScan(const std::shared_ptr<EventInstance>& event, uint32_t reference)
{
    // Taken before anything is read from the event, so the checks and the last start time below
    // are those left by the scan before.
    const EventsBeingScanned::Hold hold(event.get());
    if (event->isDeleted() || !volumeOnline(*event)) {
        finished(event);
        return;
    }
    const QDateTime started = now();
    const QDateTime lastStart = event->lastScanTime();
    // If requests 5, 6 and 7 are made in a burst and a scan began one second ago, 5 and 6 see that
    // 7 is greater and return. 7 finds no greater number and runs whatever the time. An event
    // never scanned has no valid start, so its first scan is not dropped; nor is one that comes
    // exactly three seconds after the last start.
    if (ScanReferences::shared().current(event) > reference && lastStart.isValid()
        && lastStart.msecsTo(started) < qint64(kThinningSeconds * 1000))
        return; // a later request will scan
    // Stored before the work, so the thinning time runs from start to start, and a scan that gives
    // up further down counts as well.
    event->setLastScanTime(started);
    // Every link's volume is looked up in one mount table.
    const platform::MountTable::Pin mounts;
    const QString path = event->fullPath();
    if (path.isEmpty()) {
        finished(event);
        return;
    }
    const QString canonical = platform::canonicalPath(path);
    const QString folder = canonical.isEmpty() ? path : canonical;

    // One walk of the event folder gives every size, the one-level folders'
    // entries and the project folders.
    const FolderMeasure::EventMeasure measure = FolderMeasure::measureEvent(folder);
    if (measure.cutShort) {
        // Stopped (a quit): what was read is partial, the former sizes stay.
        LGLogInfo("Scan of %@ stopped", folder);
        finished(event);
        return;
    }
    event->finishComingOnline(&measure.projects);
    EventSizes sizes;
    sizes.total = measure.total;
    if (measure.newestFileModification.isValid())
        event->setLastModified(measure.newestFileModification);

    EventExternalMedia& external = event->externalMedia();
    // Opens the pass over the external references that removeOrphanedFileReferences() closes. The
    // links met in between are reported through createFileRefIfNecessary().
    external.prepareForScan();

    using namespace BundleLayout;
    sizes.renderMedia = measure.renderMedia;
    // When this does not hold, the thumbnail size keeps the default of EventSizes.
    if (event->deleteThumbnailRenderFiles())
        sizes.renderThumbs = measure.renderThumbs;

    const QString proxyFolder = joined(folder, TranscodedProxyMedia);
    for (const FolderMeasure::Entry& entry : measure.proxy) {
        // Plain entries add to the event's own size; a link takes no part in it and becomes an
        // external reference instead.
        if (!entry.isSymbolicLink) {
            sizes.proxy += entry.size;
            continue;
        }
        const auto ref = external.createFileRefIfNecessary(event, platform::linkTarget(joined(proxyFolder, entry.name)), entry.name,
                                                           ExternalFileType::Proxy);
        // The link is there but its target is gone from a disk that is online, so the reference is
        // no longer counted as found by this scan. With the disk offline the mark stays, since
        // nothing is known about the file.
        if (ref && onlineAndMissing(ref->physicalFile()))
            ref->setFoundDuringScan(false);
    }

    sizes.flow = measure.flow;
    sizes.shared = measure.shared;

    QStringList internalOriginals;
    QSet<QString> originalBaseNames;
    const QString originalsFolder = joined(folder, OriginalMedia);
    if (!measure.originals.empty())
        LGLogDebug("Checking for external originals");
    for (const FolderMeasure::Entry& entry : measure.originals) {
        // Unlike proxies and optimized files, a linked original keeps its found mark even when its
        // target is missing. Its name also stays out of the base names, which hold originals
        // inside the event only.
        if (entry.isSymbolicLink) {
            external.createFileRefIfNecessary(event, platform::linkTarget(joined(originalsFolder, entry.name)), entry.name,
                                              ExternalFileType::Original);
            continue;
        }
        sizes.originals += entry.size;
        internalOriginals.append(entry.name);
        originalBaseNames.insert(withoutExtension(entry.name));
    }

    // Optimized files, after the originals so that their names are complete.
    QMap<QString, OptimizedMediaRecord> records;
    // Remembers which file first claimed a base name, even after its record has moved to another
    // key.
    QMap<QString, QString> recordFileNames; // record key -> the optimized file's whole name
    const QString hqFolder = joined(folder, TranscodedHighQualityMedia);
    for (const FolderMeasure::Entry& entry : measure.optimized) {
        uint64_t size = entry.size;
        QString recordPath = joined(hqFolder, entry.name);
        if (entry.isSymbolicLink) {
            const auto ref = external.createFileRefIfNecessary(event, platform::linkTarget(recordPath), entry.name,
                                                               ExternalFileType::HQ);
            if (!ref)
                continue;
            const std::shared_ptr<PhysicalExternalFile> file = ref->physicalFile();
            if (onlineAndMissing(file)) {
                ref->setFoundDuringScan(false);
                continue;
            }
            // The size of a linked file goes into its record but not into sizes.hq, which sums
            // what lies in the event folder.
            size = file ? file->fileSize() : 0;
            recordPath = file ? file->fullPath() : QString();
        } else {
            sizes.hq += size;
        }
        const QString baseName = withoutExtension(entry.name);
        // The original is inside the event, so no record is needed. The file's size has already
        // been added to sizes.hq above.
        if (originalBaseNames.contains(baseName))
            continue;
        OptimizedMediaRecord record;
        record.setHQIsInternal(!entry.isSymbolicLink);
        record.setPath(recordPath);
        record.setSize(size);
        if (!recordFileNames.contains(baseName)) {
            records.insert(baseName, record);
            recordFileNames.insert(baseName, entry.name);
            continue;
        }
        // Two optimized files of one base name: each keeps a record of its own.
        const QString earlier = recordFileNames.value(baseName);
        // With "A.mov" then "A.mxf", the first is stored under "A". The second finds that key
        // claimed, moves the first record to "A.mov" and stores its own under "A.mxf". A third,
        // "A.avi", still finds "A" claimed but no record under it, so nothing moves and it is
        // stored under "A.avi".
        if (earlier != entry.name && records.contains(baseName)) {
            records.insert(earlier, records.take(baseName));
            recordFileNames.insert(earlier, earlier);
        }
        records.insert(entry.name, record);
        recordFileNames.insert(entry.name, entry.name);
    }

    if (!volumeOnline(*event)) {
        // The disk went away while it was measured: what was read is partial.
        // The references not met stay, the former sizes stay.
        LGLogInfo("Scan of %@ abandoned: its volume went offline", folder);
        finished(event);
        return;
    }
    external.removeOrphanedFileReferences();

    // The sizes go in before updateCanDelete(), which reads them back from the event.
    event->setSizes(sizes);
    event->setSignatures({measure.signatures.whole, measure.signatures.unwatched, measure.signatures.linked});
    event->setInternalOriginalLeafnames(internalOriginals);
    external.setHQMediaWithoutInternalOriginal(OptimizedMediaRecords(records));

    QStringList legacy = event->legacyOriginalLeafnames();
    const QSet<QString> internalSet(internalOriginals.cbegin(), internalOriginals.cend());
    // A legacy name lasts only as long as a plain file of that name is among the originals in the
    // folder.
    legacy.removeIf([&internalSet](const QString& name) { return !internalSet.contains(name); });
    event->setLegacyOriginalLeafnames(legacy);
    const EventExternalMedia::References externalOriginals = external.references(ExternalFileType::Original);
    bool hasLegacy = !legacy.isEmpty();
    for (const auto& ref : externalOriginals)
        hasLegacy = hasLegacy || ref->isLegacy();
    // The first flag is raised by missing media, legacy media or missing media with an optimized
    // file; being unable to do the legacy scan is passed on but does not raise it.
    event->setWarnings(event->hasMissingMedia() || hasLegacy || event->hasMissingMediaWithCorrespondingHQ(),
                       event->hasMissingMediaWithCorrespondingHQ(), event->hasMissingMedia(), hasLegacy,
                       event->unableToLegacyScan());
    updateCanDelete(*event);
    event->setMediaCounts(internalOriginals.size(), int64_t(externalOriginals.size()));

    event->updatePotentialGain();
    external.updateExternalMediaStatus(event, true);

    const std::shared_ptr<LibraryInstance> library = event->library();
    if (library && library->archiveClassName() == LibraryInstance::ArchiveClassName)
        EventDatabaseReader::extractEventInformation(event);
    EventExports::updateExports(event);

    // Comes after all the results are stored, so the library is told of a complete event.
    finished(event);
    LGLogDebug("Finished calculating size of event %@", folder);
}

} // namespace qy
