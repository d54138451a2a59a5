/*
 * Counts the children that can delete the kind and those among them that chose it; two deletable
 * with one chosen give -1.
 */
#include "model/generated_media_kind.h"

namespace qy {

int foldChildChoices(const std::vector<ChildChoice>& children)
{
    int counted = 0;
    int chosen = 0;
    for (const ChildChoice& child : children) {
        if (!child.canDelete)
            continue;
        ++counted;
        if (isChosen(child.choice))
            ++chosen;
    }
    if (chosen == 0)
        return 0;
    return chosen == counted ? 1 : -1;
}

} // namespace qy
