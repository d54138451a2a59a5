#pragma once

#include "catalogue/display_filters.h"
#include "window/outline_model.h"

#include <functional>

namespace qy {

class LibraryInstance;

// Which rows of the outline are drawn as one boxed group: a library with
// its cache, media folders and external media, and their events and projects.
class RowGrouping {
public:
    struct Context {
        DisplayFilters filters;
        bool grouping = true;
        bool searching = false;
        std::function<bool(const RootItem&)> matchesFilterState;
    };

    explicit RowGrouping(Context context);

    // Whether rows of other kinds follow the library in its group.
    bool libraryHasGroupedItems(const LibraryInstance& library) const;
    // Whether a row belongs to the group of that library.
    static bool isLinkedToLibrary(const OutlineModel::Object* row, const LibraryInstance& library);
    // The box a row draws, given the row below it (null past the last row).
    RowGroupType groupType(const OutlineModel::Object& row, const OutlineModel::Object* next, bool expanded) const;

private:
    bool hasExternalMedia(const LibraryInstance& library) const;

    Context m_context;
};

} // namespace qy
