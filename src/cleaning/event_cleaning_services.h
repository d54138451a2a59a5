#pragma once

#include "cleaning/hq_media_rule.h"

#include <memory>
#include <vector>

namespace qy {

class EventInstance;

// What cleaning needs of an event beyond its folder and choices: the records
// of its optimized files whose originals lie outside the library, its
// outside originals as they are now, and a fresh scan once it is cleaned.
class EventCleaningServices {
public:
    virtual ~EventCleaningServices() = default;
    virtual HQMediaRecords hqMediaWithoutInternalOriginal(const EventInstance& event) const = 0;
    // Read from a copy taken under the event's lock.
    virtual std::vector<OriginalReference> externalOriginalReferences(const EventInstance& event) const = 0;
    // Measures the event again (on its disk's queue) after a clean.
    virtual void rescanEvent(const std::shared_ptr<EventInstance>& event) = 0;
};

} // namespace qy
