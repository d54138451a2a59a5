#pragma once

#include "cleaning/clean_target.h"

#include <memory>

namespace qy {

class EventCleaningServices;
class EventInstance;
class MediaFolderEventInstance;
class RootItem;

// Makes the clean target of a catalogue item: a library, a cache (checked
// against its library's catalogue version), one event, a media folder or one
// event's share of a media folder. Other items (placeholders, groups of
// external media) clean nothing: null.
class CleanTargetFactory {
public:
    explicit CleanTargetFactory(std::shared_ptr<EventCleaningServices> services);

    std::shared_ptr<CleanTarget> targetFor(const std::shared_ptr<RootItem>& item) const;
    std::shared_ptr<CleanTarget> targetFor(const std::shared_ptr<EventInstance>& event) const;
    std::shared_ptr<CleanTarget> targetFor(const std::shared_ptr<MediaFolderEventInstance>& event) const;

private:
    std::shared_ptr<EventCleaningServices> m_services;
};

} // namespace qy
