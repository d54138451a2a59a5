#pragma once

#include "model/generated_media_kind.h"

#include <cstdint>

namespace qy {

// What a row's bar graph draws: the whole and, per kind of generated media, the
// share kept and the share that the current choices delete, as fractions of the
// whole from 0 to 1.
class BargraphDataSource {
public:
    virtual ~BargraphDataSource() = default;
    virtual uint64_t barGraphTotalSize() const = 0;
    virtual double barGraphKeptPercent(GeneratedMediaKind kind) const = 0;
    virtual double barGraphDeletedPercent(GeneratedMediaKind kind) const = 0;
};

} // namespace qy
