#pragma once

#include "platform/mac_bookmark.h"

#include <QString>

#include <optional>

namespace qy::platform {

class MountTable;

// Where the target of a bookmark written by macOS lies on this computer. The
// Mac mounted the target's volume at the bookmark's volume path ("/Volumes/
// Media"); here that volume is whichever mounted volume is the same disk and
// holds the target's path below its mount point.
class MacBookmarkResolver {
public:
    // Whether a volume of this computer is the one that held the target: by
    // UUID where both sides give one in the same form (a file system whose
    // UUID Linux and macOS write alike), else by name, ignoring case (the
    // file-system label, or the mount point's folder name for a volume
    // without one).
    static bool sameVolume(const MacBookmark& bookmark, const QString& uuid, const QString& name);

    // The target's path: tried first on the volume mounted at ownMountPoint
    // (the volume of what holds the bookmark, a library), then on every other
    // mounted volume in the table's order. Nothing when no such volume is
    // mounted or the target is not on it. Reads the file system: call it off
    // the main thread.
    static std::optional<QString> resolve(
        const MacBookmark& bookmark, const QString& ownMountPoint, const MountTable& mounts);
};

} // namespace qy::platform
