#pragma once

#include "platform/operation_queue.h"
#include "support/event_loop.h"
#include "volumes/volume_instance.h"

#include <atomic>
#include <memory>

namespace qy::test {

// The looks for what the watches do not report at every item of the volume,
// as the periodic refresh takes them in turn, until each has run and the
// disk queue is idle again (main thread).
inline bool lookAtEveryItem(VolumeInstance& volume)
{
    const auto running = std::make_shared<std::atomic<int>>(0);
    for (const auto& item : volume.rootItems()) {
        if (!item->followsFileEvents())
            continue;
        ++*running;
        volume.refreshUnwatched(*item, [running](qint64) { --*running; });
    }
    if (!waitUntil([&] { return *running == 0; }))
        return false;
    volume.diskOpQueue()->waitUntilAllOperationsAreFinished();
    return true;
}

} // namespace qy::test
