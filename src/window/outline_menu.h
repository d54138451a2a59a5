#pragma once

#include "window/outline_model.h"

namespace qy {

// What the outline's context menu (and a row's menu button) offers for the
// row it was opened on: each item shown or hidden, enabled or not.
struct OutlineMenuState {
    struct Item {
        bool visible = false;
        bool enabled = false;
        bool operator==(const Item&) const = default;
    };
    Item clean;
    Item createTemplate;
    Item fileOperations; // duplicate, move, send to the Trash
    Item openInFinalCut; // open, and open alone
    Item exportMediaList;
    Item showInFileManager;
    Item showContents;
    Item removeFromList;
    bool operator==(const OutlineMenuState&) const = default;

    static OutlineMenuState forObject(const OutlineModel::Object& object);
};

} // namespace qy
