#pragma once

#include "cleaning/clean_target.h"

#include <memory>

namespace qy {

class EventCleaningServices;
class EventInstance;

// An event of a library or cache as a clean target. Its folder is reached
// from its bundle's folder, so nothing outside the bundle can be touched.
class EventCleanTarget : public CleanTarget {
public:
    EventCleanTarget(std::shared_ptr<EventInstance> event, std::shared_ptr<EventCleaningServices> services);

    Kind kind() const override { return Kind::Event; }
    QString displayName() const override;
    bool canDoClean() const override;
    void addToTallies(CleaningTallies& tallies) const override;
    DisposalReport clean(bool deleteCompletely, bool evenIfOriginalIsOffline, const CleanStop& stop) override;

    // The event's part of a library's clean; the disposal decides trash or delete.
    static void cleanEvent(const std::shared_ptr<EventInstance>& event, EventCleaningServices& services,
                           MediaDisposal& disposal, bool evenIfOriginalIsOffline);
    static void addEventToTallies(const EventInstance& event, const EventCleaningServices& services,
                                  CleaningTallies& tallies);
    // Whether the bundle at path has a Trash to move into.
    static bool hasTrash(const QString& bundlePath);

private:
    std::shared_ptr<EventInstance> m_event;
    std::shared_ptr<EventCleaningServices> m_services;
};

} // namespace qy
