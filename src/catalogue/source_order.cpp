/*
 * Rebuilds the displayed list with the moved sources gathered at one row, then writes each
 * source's position back to it.
 */
#include "catalogue/source_order.h"

#include "volumes/source_instance.h"

#include <algorithm>

namespace qy {

void positionSources(const std::vector<std::shared_ptr<SourceInstance>>& ordered,
    const std::vector<std::shared_ptr<SourceInstance>>& moved, qsizetype index)
{
    auto isMoved = [&](const std::shared_ptr<SourceInstance>& source) {
        return std::find(moved.begin(), moved.end(), source) != moved.end();
    };
    // The row counts in the list before the move: for A B C D, moving D and A to row 2 gives B D A
    // C, numbered 0 to 3.
    const qsizetype split = std::clamp<qsizetype>(index, 0, qsizetype(ordered.size()));
    std::vector<std::shared_ptr<SourceInstance>> placed;
    placed.reserve(ordered.size());
    std::copy_if(ordered.begin(), ordered.begin() + split, std::back_inserter(placed),
        [&](const auto& source) { return !isMoved(source); });
    // A moved source that is not in the list, or is given twice, is not placed again.
    for (const auto& source : moved) {
        if (std::find(ordered.begin(), ordered.end(), source) != ordered.end()
            && std::find(placed.begin(), placed.end(), source) == placed.end())
            placed.push_back(source);
    }
    std::copy_if(ordered.begin() + split, ordered.end(), std::back_inserter(placed),
        [&](const auto& source) { return !isMoved(source); });
    int64_t position = 0;
    for (const auto& source : placed)
        source->setUserSortOrder(position++);
}

} // namespace qy
