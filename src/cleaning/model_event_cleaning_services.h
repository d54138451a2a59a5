#pragma once

#include "cleaning/event_cleaning_services.h"

namespace qy {

// The cleaning services of the catalogue's events: their optimized-file
// records and outside originals as the event's scan and external media know
// them, and a full scan after a clean.
class ModelEventCleaningServices : public EventCleaningServices {
public:
    HQMediaRecords hqMediaWithoutInternalOriginal(const EventInstance& event) const override;
    std::vector<OriginalReference> externalOriginalReferences(const EventInstance& event) const override;
    void rescanEvent(const std::shared_ptr<EventInstance>& event) override;
};

} // namespace qy
