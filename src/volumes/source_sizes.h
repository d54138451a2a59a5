#pragma once

#include "model/generated_media_kind.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qy {

class RootItem;

// The generated media that a source's catalogue items hold, per kind, split
// into what the current cleaning choices keep and what they delete, with the
// whole that the source's bar graph is scaled to. One measurement is one pass
// over the items: a media file shared by several references or items counts
// once in it, and no state is left on the files.
struct SourceSizes {
    uint64_t total = 0;
    PerKind<uint64_t> kept;
    PerKind<uint64_t> deleted;

    // What a clean with the current choices would free.
    uint64_t gain() const;
    // What a clean of every generated media would free.
    uint64_t potentialGain() const;

    // Libraries and caches count through their bar-graph shares of their
    // totals; media folder items add their files (optimized and proxy by the
    // child's choice, originals to the whole only); other items add nothing.
    static SourceSizes measure(const std::vector<std::shared_ptr<RootItem>>& items);

    bool operator==(const SourceSizes&) const = default;
};

} // namespace qy
