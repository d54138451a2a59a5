#pragma once

#include <QtGlobal>

#include <memory>
#include <vector>

namespace qy {

class SourceInstance;

// Places the moved sources, in the order given, before the row `index` of the
// list as it is shown (`ordered`, every source in display order) and numbers
// the whole list 0 to n-1 in its new order ("userSortOrder"). An index at or
// past the end places them last.
void positionSources(const std::vector<std::shared_ptr<SourceInstance>>& ordered,
    const std::vector<std::shared_ptr<SourceInstance>>& moved, qsizetype index);

} // namespace qy
