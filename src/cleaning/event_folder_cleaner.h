#pragma once

#include "cleaning/hq_media_rule.h"
#include "cleaning/media_disposal.h"
#include "model/generated_media_kind.h"

#include <QString>

namespace qy {

// What to remove from one event folder.
struct EventCleanRequest {
    QString containerPath;      // the library or cache bundle that holds the event
    QString eventPathFromContainer;
    PerKind<bool> kinds;        // the ticked kinds
    bool deleteRenderThumbs = false; // the whole "Render Files" instead of its "High Quality Media"
    HQMediaRule hqRule;
    bool evenIfOriginalIsOffline = false;
};

// Removes the generated media of the ticked kinds inside one event folder,
// in the order render, proxy, optical flow, shared, optimized:
// - render: "Render Files/High Quality Media" (or all of "Render Files");
// - proxy: every file below "Transcoded Media/Proxy Media", and the folders
//   left empty;
// - optical flow: "Analysis Files/Optical Flow";
// - shared: every file below "Shared Items" except property lists; folders stay;
// - optimized: the files directly in "Transcoded Media/High Quality Media"
//   that the optimized-media rule lets go.
// Hidden entries and symbolic links always stay, and nothing is reached
// through a link or on another mount: a kind folder that is a link is left
// alone and logged. A stop asked of the disposal ends the clean before its
// next removal.
class EventFolderCleaner {
public:
    static void clean(const EventCleanRequest& request, MediaDisposal& disposal);
};

} // namespace qy
