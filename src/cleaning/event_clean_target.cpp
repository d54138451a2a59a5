/*
 * Turns one event's ticked kinds into a clean request, has the event's folder cleaned with it,
 * then unticks the kinds and asks for a rescan. The static functions do the work that needs no
 * target object, so a library's clean can run them over its own events with one shared disposal.
 * The ticks are read from the event at each step and are not held by the target.
 */
#include "cleaning/event_clean_target.h"

#include "cleaning/event_cleaning_services.h"
#include "cleaning/event_folder_cleaner.h"
#include "logging/log.h"
#include "model/event_instance.h"
#include "model/library_instance.h"
#include "model/model_notifications.h"
#include "model/volume.h"
#include "platform/trash.h"

namespace qy {
namespace {

// The order in which cleanEvent unticks the kinds. It has to name each kind that can be ticked,
// since one left out would stay ticked after the clean.
constexpr GeneratedMediaKind kClearOrder[] = { GeneratedMediaKind::Render, GeneratedMediaKind::Proxy,
                                               GeneratedMediaKind::HQ, GeneratedMediaKind::Flow,
                                               GeneratedMediaKind::Shared };

PerKind<bool> chosenKinds(const EventInstance& event)
{
    PerKind<bool> chosen;
    for (GeneratedMediaKind kind : kGeneratedMediaKinds)
        chosen[kind] = isChosen(event.shouldDelete(kind));
    return chosen;
}

bool anyChosen(const PerKind<bool>& chosen)
{
    for (GeneratedMediaKind kind : kGeneratedMediaKinds) {
        if (chosen[kind])
            return true;
    }
    return false;
}

} // namespace

EventCleanTarget::EventCleanTarget(std::shared_ptr<EventInstance> event, std::shared_ptr<EventCleaningServices> services)
    : m_event(std::move(event)), m_services(std::move(services))
{
}

QString EventCleanTarget::displayName() const
{
    return m_event->displayName();
}

bool EventCleanTarget::canDoClean() const
{
    const std::shared_ptr<LibraryInstance> library = m_event->library();
    return library && library->onlineState() && anyChosen(chosenKinds(*m_event));
}

void EventCleanTarget::addToTallies(CleaningTallies& tallies) const
{
    // The event's sizes are tallied whatever is ticked, but its volume only when some kind is,
    // under the library's name when there is no volume.
    addEventToTallies(*m_event, *m_services, tallies);
    const std::shared_ptr<LibraryInstance> library = m_event->library();
    if (library && anyChosen(chosenKinds(*m_event))) {
        const std::shared_ptr<Volume> volume = library->volume();
        tallies.addVolume(volume ? volume->displayName() : library->displayName(), hasTrash(library->fullPath()));
    }
}

DisposalReport EventCleanTarget::clean(bool deleteCompletely, bool evenIfOriginalIsOffline, const CleanStop& stop)
{
    const std::shared_ptr<LibraryInstance> library = m_event->library();
    // Without a library this disposal would be set to delete, but cleanEvent then returns before
    // it removes anything.
    MediaDisposal disposal(!deleteCompletely && library && hasTrash(library->fullPath()), stop);
    cleanEvent(m_event, *m_services, disposal, evenIfOriginalIsOffline);
    return disposal.report();
}

void EventCleanTarget::cleanEvent(const std::shared_ptr<EventInstance>& event, EventCleaningServices& services,
                                  MediaDisposal& disposal, bool evenIfOriginalIsOffline)
{
    const std::shared_ptr<LibraryInstance> library = event->library();
    if (event->fullPath().isEmpty() || !library || library->fullPath().isEmpty())
        return;
    // Observation is off while files disappear and comes back only after the ticks are cleared and
    // the rescan is asked for. A new return between the two calls would leave it off.
    event->stopObservingForFolderChanges();
    LGLogInfo("Cleaning event %@ in library %@", event->displayName(), library->displayName());
    EventCleanRequest request;
    request.containerPath = library->fullPath();
    request.eventPathFromContainer = event->pathFromLibrary();
    request.kinds = chosenKinds(*event);
    request.deleteRenderThumbs = event->deleteThumbnailRenderFiles();
    // The records and outside originals are gathered only when optimized files are ticked;
    // otherwise the default rule stays and is not consulted.
    if (request.kinds[GeneratedMediaKind::HQ])
        request.hqRule = HQMediaRule(services.hqMediaWithoutInternalOriginal(*event), services.externalOriginalReferences(*event));
    request.evenIfOriginalIsOffline = evenIfOriginalIsOffline;
    EventFolderCleaner::clean(request, disposal);
    // The ticks are cleared even if some removals failed. The update is posted before the rescan
    // is asked for.
    disposal.changeValues([&] {
        for (GeneratedMediaKind kind : kClearOrder)
            event->setShouldDelete(kind, 0);
        ModelNotifications::post(ModelNotifications::RootItemUpdated, event);
        services.rescanEvent(event);
    });
    event->observeForFolderChanges();
}

void EventCleanTarget::addEventToTallies(const EventInstance& event, const EventCleaningServices& services,
                                         CleaningTallies& tallies)
{
    TallyEvent tally;
    tally.chosen = chosenKinds(event);
    for (GeneratedMediaKind kind : kGeneratedMediaKinds)
        tally.sizes[kind] = kind == GeneratedMediaKind::Render ? event.renderSize() : event.size(kind);
    if (tally.chosen[GeneratedMediaKind::HQ])
        tally.records = services.hqMediaWithoutInternalOriginal(event);
    tallies.addEvent(tally);
}

bool EventCleanTarget::hasTrash(const QString& bundlePath)
{
    return !bundlePath.isEmpty() && platform::hasUsableTrash(bundlePath);
}

} // namespace qy
