#pragma once

#include "platform/archivable.h"

#include <memory>
#include <vector>

namespace qy {

class RootItem;
class VolumeInstance;

// What a volume needs of the source folders it owns (a folder whose libraries
// are listed together, or the whole volume). The source class implements it;
// the volume keeps its sources in this form, archives them under "sources"
// and tells them when it goes online or offline. A source class derives
// from this (and through it from Archivable) only.
class VolumeSource : public platform::Archivable {
public:
    ~VolumeSource() override = default;

    // The volume that owns the source.
    virtual void setVolume(const std::shared_ptr<VolumeInstance>& volume) = 0;
    // Sent on every change of the volume's online state, on the main thread.
    virtual void reactToOnlineStatus() = 0;
    // The catalogue items the source lists: an item listed by no source of
    // its volume is an orphan.
    virtual std::vector<std::shared_ptr<RootItem>> rootItems() const = 0;
};

} // namespace qy
