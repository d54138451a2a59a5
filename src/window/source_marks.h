#pragma once

#include "foundation/index_set.h"
#include "window/outline_model.h"

#include <memory>
#include <vector>

namespace qy {

class RootItem;
class SourceInstance;

// How the outline's selection shows on the sources list: a source whose
// rows are all selected is on, one with some of them selected is mixed. A
// source's rows are its items, and, under an expanded library or cache, its
// events and the projects of its expanded events, under an expanded media
// folder its events. Also what the selection allows: opening (a closed
// library on line), removing missing items, removing offline items.
struct SourceMarks {
    IndexSet on;
    IndexSet mixed;
    bool openable = false;
    bool missing = false;
    bool offline = false;

    // `sources` in the list's order; `selected` the objects of the outline's
    // selected rows.
    static SourceMarks of(const std::vector<std::shared_ptr<SourceInstance>>& sources,
        const std::vector<OutlineModel::Object>& selected);

    // The item whose row holds the object's row: an event's library (or
    // cache), a project's event's library, a media-folder event's media
    // folder, an item itself.
    static std::shared_ptr<RootItem> rootItemOf(const OutlineModel::Object& object);
    // The rows a source's item stands for in the outline: the item, and the
    // children shown under it when it is expanded (see above).
    static std::vector<OutlineModel::Object> rowsOf(const std::shared_ptr<RootItem>& item);
};

} // namespace qy
