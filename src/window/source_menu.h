#pragma once

#include <QString>

namespace qy {

class SourceInstance;

// What the sources list's context menu offers for the source it was opened
// on: each item shown or hidden, enabled or not, and the scan item's title.
struct SourceMenuState {
    struct Item {
        bool visible = true;
        bool enabled = false;
        bool operator==(const Item&) const = default;
    };
    Item rescan;
    QString rescanTitle;
    Item remove;
    Item eject;
    Item showSource;
    Item showDiskImage;

    static SourceMenuState forSource(const SourceInstance& source);
    // The folder the source covers, revealed by its menu (the folder itself
    // on the start-up disk too, not the disk's root).
    static QString folderOf(const SourceInstance& source);
};

} // namespace qy
