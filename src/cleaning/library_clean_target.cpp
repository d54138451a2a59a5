/*
 * Cleans a library by running the event clean over its events with one disposal, so trash or
 * delete is settled once and the results land in one report. Afterwards the library's own ticks
 * are cleared and its sizes updated. Tallies go the same way: the events add their figures, then
 * the library adds its volume at most once.
 */
#include "cleaning/library_clean_target.h"

#include "cleaning/event_clean_target.h"
#include "cleaning/event_cleaning_services.h"
#include "logging/log.h"
#include "model/event_instance.h"
#include "model/library_instance.h"
#include "model/volume.h"

namespace qy {

LibraryCleanTarget::LibraryCleanTarget(std::shared_ptr<LibraryInstance> library,
                                       std::shared_ptr<EventCleaningServices> services, QString catalogueBundlePath)
    : m_library(std::move(library)), m_services(std::move(services)),
      m_catalogueBundlePath(std::move(catalogueBundlePath))
{
}

// The library is copied on, not moved, because its path is read in the same call and the order in
// which arguments are evaluated is not fixed.
LibraryCleanTarget::LibraryCleanTarget(std::shared_ptr<LibraryInstance> library,
                                       std::shared_ptr<EventCleaningServices> services)
    : LibraryCleanTarget(library, std::move(services), library->fullPath())
{
}

QString LibraryCleanTarget::displayName() const
{
    return m_library->displayName();
}

bool LibraryCleanTarget::canDoClean() const
{
    return m_library->canDoClean();
}

void LibraryCleanTarget::addToTallies(CleaningTallies& tallies) const
{
    bool anyChosen = false;
    for (const std::shared_ptr<EventInstance>& event : m_library->events())
        EventCleanTarget::addEventToTallies(*event, *m_services, tallies);
    // Whether the volume counts depends on the library's own ticks, not on those of its events.
    for (GeneratedMediaKind kind : kGeneratedMediaKinds)
        anyChosen = anyChosen || isChosen(m_library->shouldDelete(kind));
    if (anyChosen) {
        const std::shared_ptr<Volume> volume = m_library->volume();
        tallies.addVolume(volume ? volume->displayName() : m_library->displayName(),
                          EventCleanTarget::hasTrash(m_library->fullPath()));
    }
}

DisposalReport LibraryCleanTarget::clean(bool deleteCompletely, bool evenIfOriginalIsOffline, const CleanStop& stop)
{
    LGLogVerbose("Cleaning library %@", m_library->displayName());
    MediaDisposal disposal(!deleteCompletely && EventCleanTarget::hasTrash(m_library->fullPath()), stop);
    // Each event rescans itself once it is cleaned.
    for (const std::shared_ptr<EventInstance>& event : m_library->events()) {
        // A stop leaves the loop but not the function, so the step that clears the ticks is still
        // reached and the report covers what was done until then.
        if (disposal.stopped()) {
            LGLogInfo("Stopped cleaning library %@", m_library->displayName());
            break;
        }
        EventCleanTarget::cleanEvent(event, *m_services, disposal, evenIfOriginalIsOffline);
    }
    // Comes after the loop, in which cleanEvent has unticked the events' own kinds.
    disposal.changeValues([this] {
        for (GeneratedMediaKind kind : { GeneratedMediaKind::Render, GeneratedMediaKind::Proxy, GeneratedMediaKind::HQ,
                                         GeneratedMediaKind::Flow, GeneratedMediaKind::Shared })
            m_library->setShouldDelete(kind, 0);
        m_library->updateSizes();
    });
    return disposal.report();
}

} // namespace qy
