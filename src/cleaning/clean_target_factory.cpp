/*
 * Turns a catalogue item into the object that cleans it. Libraries, caches and single events are
 * handed over as they are, while a media folder or one of its events is first flattened into a
 * description of its files, their sizes and the status of their originals. That description is a
 * picture taken when the target is made. It also carries a callback that clears the choices and
 * has the linked events measured again.
 */
#include "cleaning/clean_target_factory.h"

#include "cleaning/event_clean_target.h"
#include "cleaning/event_cleaning_services.h"
#include "cleaning/external_media_clean_target.h"
#include "cleaning/library_clean_target.h"
#include "model/cache_instance.h"
#include "model/event_instance.h"
#include "model/external_file_reference.h"
#include "model/media_folder_event_instance.h"
#include "model/media_folder_instance.h"
#include "model/physical_external_file.h"
#include "model/physical_media_folder.h"
#include "model/volume.h"

#include <QFileInfo>

#include <set>

namespace qy {
namespace {

using Events = std::vector<std::shared_ptr<MediaFolderEventInstance>>;

// The status of an optimized file's originals over every event that links it
// (missing wins over offline).
OriginalStatus originalStatusOf(const PhysicalExternalFile& file, EventCleaningServices& services)
{
    // A file that no living event links keeps this value, as references whose event is gone are
    // skipped.
    OriginalStatus status = OriginalStatus::Available;
    // Only the last extension is dropped, so "clip.01.mov" is looked up as "clip.01".
    const QString baseName = QFileInfo(file.pathFromPhysicalGroup()).completeBaseName();
    for (const auto& reference : file.externalFileReferences()) {
        if (const auto event = reference->event()) {
            const HQMediaRule rule(
                services.hqMediaWithoutInternalOriginal(*event), services.externalOriginalReferences(*event));
            status = HQMediaRule::combined(status, rule.statusOf(baseName));
        }
    }
    return status;
}

// The proxy and optimized files of the media-folder events, each once.
std::vector<ExternalMediaCleanTarget::File> filesOf(const Events& events, EventCleaningServices& services)
{
    std::vector<ExternalMediaCleanTarget::File> files;
    // Keyed by the physical file's address and shared by both types: a file linked from three
    // events is listed, and its size given, once. HQ is walked first, so a file referenced under
    // both types would count as optimized.
    std::set<const void*> seen;
    for (const auto& event : events) {
        for (ExternalFileType type : { ExternalFileType::HQ, ExternalFileType::Proxy }) {
            for (const auto& reference : event->references(type)) {
                const auto file = reference->physicalFile();
                if (!file || file->missing() || !seen.insert(file.get()).second)
                    continue;
                // The originals are looked up for optimized files alone; a proxy is entered as
                // Available whatever became of its original.
                const bool optimized = type == ExternalFileType::HQ;
                files.push_back({ ExternalMediaFile { file->pathFromPhysicalGroup(), optimized,
                                      optimized ? originalStatusOf(*file, services) : OriginalStatus::Available },
                    file.get(), file->fileSize() });
            }
        }
    }
    return files;
}

ExternalMediaCleanTarget::Description describe(const MediaFolderInstance& item, const Events& events,
    EventCleaningServices& services, bool proxyChosen, bool optimizedChosen)
{
    // Kind, display name and the afterClean callback are left for the caller to fill in, as they
    // differ between a whole folder and one event.
    ExternalMediaCleanTarget::Description description;
    const auto folder = item.physicalMediaFolder();
    const auto volume = folder ? folder->volume() : nullptr;
    description.mediaFolderPath = folder ? folder->fullPath() : QString();
    description.volumeDisplayName = volume ? volume->displayName() : QString();
    description.online = volume && volume->online() && !description.mediaFolderPath.isEmpty();
    description.proxyChosen = proxyChosen;
    description.optimizedChosen = optimizedChosen;
    description.files = filesOf(events, services);
    return description;
}

// Once cleaned, the events that linked the files are measured again.
std::function<void()> rescanAfterClean(const Events& events, std::shared_ptr<EventCleaningServices> services)
{
    // The events are captured by value, which keeps them alive until the callback goes. Their
    // owners are asked for only when it runs, so an owner gone by then is passed over.
    return [events, services] {
        for (const auto& event : events) {
            if (auto owner = event->eventInstance())
                services->rescanEvent(owner);
        }
    };
}

} // namespace

CleanTargetFactory::CleanTargetFactory(std::shared_ptr<EventCleaningServices> services)
    : m_services(std::move(services))
{
}

std::shared_ptr<CleanTarget> CleanTargetFactory::targetFor(const std::shared_ptr<RootItem>& item) const
{
    // The casts are tried in turn and the first match decides. A cache without a library gets an
    // empty catalogue path, which leaves no version to check.
    if (auto cache = std::dynamic_pointer_cast<CacheInstance>(item)) {
        const auto library = cache->library();
        return std::make_shared<LibraryCleanTarget>(cache, m_services, library ? library->fullPath() : QString());
    }
    if (auto library = std::dynamic_pointer_cast<LibraryInstance>(item))
        return std::make_shared<LibraryCleanTarget>(library, m_services);
    if (auto folder = std::dynamic_pointer_cast<MediaFolderInstance>(item)) {
        // One list serves both the description and the rescan, so the events measured again are
        // those whose files were listed.
        const Events events = folder->mediaFolderEvents();
        auto description = describe(*folder, events, *m_services,
            isChosen(folder->shouldDelete(GeneratedMediaKind::Proxy)),
            isChosen(folder->shouldDelete(GeneratedMediaKind::HQ)));
        description.kind = CleanTarget::Kind::MediaFolder;
        description.displayName = folder->displayName();
        const auto rescan = rescanAfterClean(events, m_services);
        // Both choices go back to 0 before the rescan starts. The captured pointer keeps the
        // folder alive as long as the target.
        description.afterClean = [folder, rescan] {
            folder->setShouldDelete(GeneratedMediaKind::HQ, 0);
            folder->setShouldDelete(GeneratedMediaKind::Proxy, 0);
            rescan();
        };
        return std::make_shared<ExternalMediaCleanTarget>(std::move(description));
    }
    return nullptr;
}

std::shared_ptr<CleanTarget> CleanTargetFactory::targetFor(const std::shared_ptr<EventInstance>& event) const
{
    return event ? std::make_shared<EventCleanTarget>(event, m_services) : nullptr;
}

std::shared_ptr<CleanTarget> CleanTargetFactory::targetFor(
    const std::shared_ptr<MediaFolderEventInstance>& event) const
{
    const auto folder = event ? event->mediaFolderInstance() : nullptr;
    if (!folder)
        return nullptr;
    // A list of one limits the files to this event's share. The status of each original still
    // takes in the other events that link the same file.
    const Events events { event };
    auto description = describe(*folder, events, *m_services,
        isChosen(event->shouldDelete(GeneratedMediaKind::Proxy)), isChosen(event->shouldDelete(GeneratedMediaKind::HQ)));
    description.kind = CleanTarget::Kind::MediaFolderEvent;
    description.displayName = event->displayName();
    const auto rescan = rescanAfterClean(events, m_services);
    // Clears the choices of this event alone; those set on the folder stay as they are.
    description.afterClean = [event, rescan] {
        event->setShouldDelete(GeneratedMediaKind::HQ, 0);
        event->setShouldDelete(GeneratedMediaKind::Proxy, 0);
        rescan();
    };
    return std::make_shared<ExternalMediaCleanTarget>(std::move(description));
}

} // namespace qy
