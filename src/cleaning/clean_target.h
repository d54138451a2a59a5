#pragma once

#include "cleaning/cleaning_tallies.h"
#include "cleaning/media_disposal.h"

#include <QString>

namespace qy {

// One catalogue item handed to a clean: what it would remove, and the
// removal itself. A clean removes one item at a time, off the main thread.
class CleanTarget {
public:
    enum class Kind { Library, Event, MediaFolder, MediaFolderEvent };

    virtual ~CleanTarget() = default;
    virtual Kind kind() const = 0;
    virtual QString displayName() const = 0;
    // Something is ticked and the item is online.
    virtual bool canDoClean() const = 0;
    // The library bundle whose "CurrentVersion.plist" says which Final Cut Pro
    // wrote it (a cache's library); empty when there is none to check.
    virtual QString catalogueBundlePath() const { return {}; }
    // Adds the ticked media, and the disk that holds them, to the tallies.
    virtual void addToTallies(CleaningTallies& tallies) const = 0;
    // Removes the ticked media and clears the choices; deleteCompletely
    // bypasses the Trash. Once stop is set the removals end before the next
    // one (stop may be null).
    virtual DisposalReport clean(bool deleteCompletely, bool evenIfOriginalIsOffline, const CleanStop& stop) = 0;
};

} // namespace qy
