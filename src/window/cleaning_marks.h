#pragma once

#include "model/generated_media_kind.h"
#include "window/outline_model.h"

#include <QString>

#include <memory>
#include <vector>

namespace qy {

class RootItem;

// The marks of what a clean removes: a row's check box writes its kind's
// choice into its item; an "all" check box writes it into every selected
// item that can take it; the "all" boxes and the clean button show what the
// selection and the displayed items allow.
class CleaningMarks {
public:
    using Object = OutlineModel::Object;
    struct AllBox {
        bool enabled = false;
        int state = 0; // 1 all marked, 0 none, -1 some
        bool operator==(const AllBox&) const = default;
    };

    // A row's check box was clicked: the choice it asks for, never the mixed
    // state (a click on a mixed box marks everything).
    static void mark(const Object& item, GeneratedMediaKind kind, int state);
    // An "all" check box was clicked: every selected item of the kinds that
    // take it, and that can delete the kind, gets the state.
    static void markAll(const std::vector<Object>& selected, GeneratedMediaKind kind, int state);
    // The "all" boxes over the selected items; all off and disabled without
    // a selection.
    static PerKind<AllBox> allBoxes(const std::vector<Object>& selected);
    // Whether some displayed library or media folder has something to clean.
    static bool canClean(const std::vector<std::shared_ptr<RootItem>>& displayed);
    // Whether the item is a library or a media folder with something to clean.
    static bool hasSomethingToClean(const std::shared_ptr<RootItem>& item);
    // Why the displayed items have nothing to clean (such as a library being
    // copied or moved), for the user.
    static QString whyNothingToClean(const std::vector<std::shared_ptr<RootItem>>& displayed);
};

} // namespace qy
