/*
 * Keeps an event's lists of external files in step with what a scan meets, and judges from them
 * which originals are missing, offline or covered by an optimized copy. A scan runs
 * prepareForScan, createFileRefIfNecessary per link, then removeOrphanedFileReferences. The found
 * mark on the references carries the result between these steps, so skipping the first would let
 * links that vanished since the last scan survive. updateExternalMediaStatus works on copies of
 * the originals and records and merges its verdict back under the lock.
 */
#include "model/event_external_media.h"

#include "model/catalogue_registry.h"
#include "model/event_instance.h"
#include "model/external_file_reference.h"
#include "model/library_instance.h"
#include "model/media_folder_event_instance.h"
#include "model/model_notifications.h"
#include "model/physical_external_file.h"
#include "model/physical_group.h"
#include "model/volume.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "platform/path_bytes.h"
#include "platform/real_path.h"

#include <algorithm>

namespace qy {

namespace {

std::mutex gRequesterMutex;
EventExternalMedia::RescanRequester gRequester;

// Encoding and decoding walk this one table, so a list is read back under the key it was written
// with. The strings are part of the stored format: after a change, lists archived under the old
// key would not be found.
const std::pair<QString, ExternalFileType> kArchiveKeys[] = {
    { QStringLiteral("externalOriginalReferences"), ExternalFileType::Original },
    { QStringLiteral("mediaFolderHQReferences"), ExternalFileType::HQ },
    { QStringLiteral("mediaFolderProxyReferences"), ExternalFileType::Proxy },
};

// The name less its last extension, as Final Cut Pro names an optimized file
// after its original.
QString withoutExtension(const QString& name)
{
    // "A001.mov" gives "A001" and "a.b.mov" gives "a.b". A name whose only dot comes first, such
    // as ".hidden", stays whole instead of becoming empty.
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    return dot > 0 ? name.left(dot) : name;
}

bool isOnline(const PhysicalExternalFile& file)
{
    // A file without a group, or whose group has no volume, counts as offline.
    const auto group = file.physicalGroup();
    const auto volume = group ? group->volume() : nullptr;
    return volume && volume->online();
}

// Whether the file lies on the volume where the catalogue places its path.
bool placedOn(CatalogueRegistry& registry, const PhysicalExternalFile& file, const QString& real)
{
    const auto group = file.physicalGroup();
    const auto volume = group ? group->volume() : nullptr;
    return volume && registry.placesOn(real, *volume);
}

} // namespace

void EventExternalMedia::setRescanRequester(RescanRequester requester)
{
    std::lock_guard lock(gRequesterMutex);
    gRequester = std::move(requester);
}

void EventExternalMedia::requestRescan(
    const std::shared_ptr<EventInstance>& event, double seconds, bool fullScan)
{
    // The function is copied under the lock and called after it is released, so a requester may
    // itself call setRescanRequester without deadlock.
    RescanRequester requester;
    {
        std::lock_guard lock(gRequesterMutex);
        requester = gRequester;
    }
    if (requester && event)
        requester(event, seconds, fullScan);
}

void EventExternalMedia::Kept::add(const std::shared_ptr<ExternalFileReference>& reference)
{
    all.push_back(reference);
    // Without an index there is nothing to update: index() will build it later from the whole
    // list, this reference included.
    if (byLeafName)
        (*byLeafName)[reference->internalLeafName()].push_back(reference);
}

void EventExternalMedia::Kept::replace(References references)
{
    all = std::move(references);
    // The old index would still hand out references that left the list. The next index() call
    // builds a new one.
    byLeafName.reset();
}

const QHash<QString, EventExternalMedia::References>& EventExternalMedia::Kept::index()
{
    // The caller must hold m_mutex for as long as it uses the result, which refers to the member
    // itself.
    if (!byLeafName) {
        byLeafName.emplace();
        for (const auto& reference : all)
            (*byLeafName)[reference->internalLeafName()].push_back(reference);
    }
    return *byLeafName;
}

EventExternalMedia::Kept* EventExternalMedia::list(ExternalFileType type)
{
    switch (type) {
    case ExternalFileType::Original:
        return &m_originals;
    case ExternalFileType::HQ:
        return &m_hq;
    case ExternalFileType::Proxy:
        return &m_proxy;
    }
    return nullptr;
}

EventExternalMedia::References EventExternalMedia::references(ExternalFileType type) const
{
    std::lock_guard lock(m_mutex);
    const Kept* kept = const_cast<EventExternalMedia*>(this)->list(type);
    return kept ? kept->all : References();
}

EventExternalMedia::References EventExternalMedia::referencesNamed(
    ExternalFileType type, const QString& internalLeafName) const
{
    std::lock_guard lock(m_mutex);
    // This call can build the index inside a const method, which is why the cast is needed and why
    // the lock covers the lookup as well.
    Kept* kept = const_cast<EventExternalMedia*>(this)->list(type);
    return kept ? kept->index().value(internalLeafName) : References();
}

void EventExternalMedia::setReferences(ExternalFileType type, References references)
{
    std::lock_guard lock(m_mutex);
    if (Kept* target = list(type))
        target->replace(std::move(references));
}

void EventExternalMedia::prepareForScan()
{
    // Each list is walked as a copy, so the references are unmarked without holding m_mutex.
    for (const ExternalFileType type :
        { ExternalFileType::Original, ExternalFileType::HQ, ExternalFileType::Proxy })
        for (const auto& reference : references(type))
            reference->setFoundDuringScan(false);
}

std::shared_ptr<ExternalFileReference> EventExternalMedia::createFileRefIfNecessary(
    const std::shared_ptr<EventInstance>& event, const QString& path, const QString& internalLeafName,
    ExternalFileType type)
{
    // Held from the search to the insertion, so two threads that meet the same link cannot both
    // find nothing and make two references. m_mutex is taken inside it for short spells; the
    // opposite order could deadlock.
    std::lock_guard create(m_createMutex);
    // The file's path is compared as it is now, at its real place (as its
    // reference holds it): a file moved since is met under its new path. Its
    // volume too: a disk mounted or unmounted since may have taken the path.
    const QString real = platform::realPath(path);
    const std::shared_ptr<CatalogueRegistry> registry = CatalogueRegistry::shared();
    for (const auto& reference : referencesNamed(type, internalLeafName)) {
        const auto file = reference->physicalFile();
        // The leaf name is compared again because the index files a reference under the name it
        // had when it was entered. Without a registry, path and name alone decide.
        if (file && file->fullPath() == real && reference->internalLeafName() == internalLeafName
            && (!registry || placedOn(*registry, *file, real))) {
            reference->setFoundDuringScan(true);
            return reference;
        }
    }
    const std::shared_ptr<ExternalFileReference> reference = ExternalFileReference::create(real, event, type);
    if (!reference)
        return nullptr;
    // Marked before it enters the list: a reference that could be seen there unmarked might be
    // dropped as an orphan.
    reference->setFoundDuringScan(true);
    reference->setInternalLeafName(internalLeafName);
    int64_t originals = 0;
    {
        std::lock_guard lock(m_mutex);
        // The type must be one of the three kinds that have a list, as the result is used
        // directly.
        list(type)->add(reference);
        originals = int64_t(m_originals.all.size());
    }
    // Publishes progress while the number of originals is a multiple of 50: 49 is passed over, 50
    // is published. The count is of originals whatever kind was just added, and the internal count
    // is handed back unchanged.
    if (originals % 50 == 0 && event)
        event->setMediaCounts(event->numInternalMedia(), originals);
    return reference;
}

void EventExternalMedia::removeOrphanedFileReferences()
{
    for (const ExternalFileType type :
        { ExternalFileType::HQ, ExternalFileType::Proxy, ExternalFileType::Original }) {
        // Collected under the lock but unlinked after it is released, since the loop below calls
        // into files and other events.
        References dropped;
        {
            std::lock_guard lock(m_mutex);
            References kept;
            for (const auto& reference : list(type)->all)
                (reference->foundDuringScan() ? kept : dropped).push_back(reference);
            // The scan is over: its index goes, the list takes no more room than it needs.
            kept.shrink_to_fit();
            list(type)->replace(std::move(kept));
        }
        for (const auto& reference : dropped) {
            if (const auto file = reference->physicalFile())
                file->removeExternalFileReference(*reference);
            // A media folder event keeps its own list of the reference and must let go of it too.
            // One that is already torn down is not asked to update.
            if (const auto mediaFolderEvent = reference->mediaFolderEventInstance()) {
                mediaFolderEvent->removeExternalFileReference(reference, type);
                if (!mediaFolderEvent->isTornDown())
                    mediaFolderEvent->updateEvent();
            }
            if (type == ExternalFileType::Original)
                ModelNotifications::post(ModelNotifications::ExternalOriginalChanged);
        }
    }
}

void EventExternalMedia::removeAllExternalItemReferences()
{
    // With no link met in between, each listed reference is unmarked and so dropped, through the
    // same unlinking as after a scan.
    prepareForScan();
    removeOrphanedFileReferences();
}

void EventExternalMedia::encode(platform::KeyedArchiver& archiver) const
{
    for (const auto& [key, type] : kArchiveKeys)
        archiver.encodeObjects(key, references(type));
}

void EventExternalMedia::decode(
    platform::KeyedUnarchiver& unarchiver, const std::shared_ptr<EventInstance>& event)
{
    for (const auto& [key, type] : kArchiveKeys) {
        References decoded = unarchiver.decodeObjects<ExternalFileReference>(key);
        // Null entries go first, because the loops here and in the scan dereference each element.
        std::erase(decoded, nullptr);
        // The event is set before the list is published, so a reader of the list does not meet a
        // reference still waiting for it.
        for (const auto& reference : decoded)
            reference->setEvent(event);
        setReferences(type, std::move(decoded));
    }
}

OptimizedMediaRecords EventExternalMedia::hqMediaWithoutInternalOriginal() const
{
    std::lock_guard lock(m_mutex);
    return m_hqRecords;
}

void EventExternalMedia::setHQMediaWithoutInternalOriginal(OptimizedMediaRecords records)
{
    std::lock_guard lock(m_mutex);
    m_hqRecords = std::move(records);
}

QStringList EventExternalMedia::hqMediaWithoutOriginalsPaths() const
{
    std::lock_guard lock(m_mutex);
    return m_hqRecords.pathsWithoutOriginal();
}

void EventExternalMedia::updateExternalMediaStatus(const std::shared_ptr<EventInstance>& event, bool force)
{
    if (!event)
        return;
    const References originals = references(ExternalFileType::Original);
    // Originals that cannot be reached now. Those covered by an accessible optimized file are
    // taken out below, so with three missing originals, one of them covered, two remain here and
    // both warnings are raised.
    References troubled;
    for (const auto& reference : originals) {
        const auto file = reference->physicalFile();
        if (!file || file->missing() || !isOnline(*file))
            troubled.push_back(reference);
    }

    // The classification works on a copy (its strings shared) and looks at the
    // disk without the lock.
    using State = OptimizedMediaRecord::OriginalState;
    OptimizedMediaRecords records = hqMediaWithoutInternalOriginal();
    for (auto& [key, record] : records) {
        const QString hqPath = record.path() ? record.path()->path() : QString();
        record.setHQAccessible(!hqPath.isEmpty() && platform::pathExists(hqPath));
        // Each accessible optimized file starts as having no original, and the next loop clears
        // that for those whose original is referenced. An inaccessible one starts false and so
        // cannot count as an orphan.
        record.setWithoutOriginal(*record.hqAccessible());
    }
    bool correspondingHQ = false;
    for (const auto& reference : originals) {
        const auto file = reference->physicalFile();
        // Records are keyed without extension, so the original "A001.mov" finds the record "A001".
        OptimizedMediaRecord* record = file ? records.find(withoutExtension(reference->internalLeafName())) : nullptr;
        if (!record || !*record->hqAccessible())
            continue;
        record->setWithoutOriginal(false);
        const bool online = isOnline(*file);
        const QString originalPath = file->fullPath();
        if (!record->originalPath() || !record->originalPath()->names(originalPath))
            record->setOriginalPath(originalPath);
        // Missing is tested first: a missing file on an offline volume is recorded as missing, not
        // offline.
        record->setOriginalState(file->missing() ? State::Missing : (online ? State::Online : State::Offline));
        if (file->missing() || !online) {
            std::erase(troubled, reference);
            correspondingHQ = true;
        }
    }
    bool orphans = false;
    for (auto& [key, record] : records) {
        // What is still marked here is an accessible optimized file that no original reference
        // matched.
        if (!record.withoutOriginal())
            continue;
        orphans = true;
        record.setOriginalState(State::Missing);
        record.clearOriginalPath();
    }

    // Read before setWarnings overwrites them, for the comparison that decides whether the library
    // is told.
    const bool hadMissingMedia = event->hasMissingMedia();
    const bool hadMissingMediaWithHQ = event->hasMissingMediaWithCorrespondingHQ();
    {
        std::lock_guard lock(m_mutex);
        // Records the scan replaced meanwhile are left as the scan made them.
        bool newOriginalPaths = false;
        for (const auto& [key, record] : records) {
            OptimizedMediaRecord* kept = m_hqRecords.find(key);
            if (!kept || !kept->hasTheSamePathAs(record))
                continue;
            if (kept->takeClassification(record))
                newOriginalPaths = true;
        }
        if (newOriginalPaths)
            m_hqRecords.shareFolders();
    }
    const bool hasMissingMedia = !troubled.empty();
    const bool hasMissingMediaWithHQ = correspondingHQ || orphans;
    // setWarnings replaces its five flags together, so the two legacy ones, not judged here, are
    // read back and passed through.
    const bool hasLegacyMedia = event->hasLegacyMedia();
    event->setWarnings(hasMissingMedia || hasLegacyMedia || hasMissingMediaWithHQ, hasMissingMediaWithHQ,
        hasMissingMedia, hasLegacyMedia, event->unableToLegacyScan());
    event->setCanDelete(GeneratedMediaKind::HQ, event->size(GeneratedMediaKind::HQ) != 0);
    if (force || hadMissingMedia != hasMissingMedia || hadMissingMediaWithHQ != hasMissingMediaWithHQ) {
        event->setScannedInThisSession(true);
        if (const auto library = event->library())
            library->eventSizesUpdated(*event);
    }
    ModelNotifications::post(ModelNotifications::RootItemUpdated, event);
}

} // namespace qy
