/*
 * Translates the outline's selection into marks on the sources list and into flags for what may be
 * done with it. of() makes two passes: the first maps each selected row to the item it counts for
 * and gathers the flags, the second compares, for each source, the selected rows that count for it
 * with the rows it has in the outline. rowsOf supplies that row total and rootItemOf leads from a
 * child row up to its item.
 */
#include "window/source_marks.h"

#include "catalogue/item_kinds.h"
#include "model/event_instance.h"
#include "model/event_project_list.h"
#include "model/library_instance.h"
#include "model/media_folder_event_instance.h"
#include "model/media_folder_instance.h"
#include "model/project_instance.h"
#include "model/root_item.h"
#include "volumes/source_instance.h"

namespace qy {

namespace {

// The item a selected row counts for: libraries, caches, media folders and
// external-media groups count as themselves, children for their item;
// placeholders never count.
std::shared_ptr<RootItem> countedItem(const OutlineModel::Object& object)
{
    if (const auto* item = std::get_if<std::shared_ptr<RootItem>>(&object)) {
        const RootItem& root = **item;
        const bool counted = ItemKinds::isExactLibrary(root) || ItemKinds::isExactMediaFolder(root)
            || ItemKinds::isExactExternalMediaGroup(root) || ItemKinds::isExactCache(root);
        return counted ? *item : nullptr;
    }
    return SourceMarks::rootItemOf(object);
}

} // namespace

// A null pointer at any step of the way up gives null rather than a crash.
std::shared_ptr<RootItem> SourceMarks::rootItemOf(const OutlineModel::Object& object)
{
    if (const auto* item = std::get_if<std::shared_ptr<RootItem>>(&object))
        return *item;
    if (const auto* event = std::get_if<std::shared_ptr<EventInstance>>(&object))
        return *event ? (*event)->library() : nullptr;
    if (const auto* project = std::get_if<std::shared_ptr<ProjectInstance>>(&object)) {
        const auto event = *project ? (*project)->event() : nullptr;
        return event ? event->library() : nullptr;
    }
    if (const auto* folderEvent = std::get_if<std::shared_ptr<MediaFolderEventInstance>>(&object))
        return *folderEvent ? (*folderEvent)->mediaFolderInstance() : nullptr;
    return nullptr;
}

// The item comes first, then its children in outline order. A collapsed item gives just itself,
// and a null item gives one row holding null.
std::vector<OutlineModel::Object> SourceMarks::rowsOf(const std::shared_ptr<RootItem>& item)
{
    std::vector<OutlineModel::Object> rows { item };
    if (!item || !item->expandedInOutlineView())
        return rows;
    if (const auto library = std::dynamic_pointer_cast<LibraryInstance>(item)) {
        // Example: an expanded library with two events, the first expanded with three projects,
        // gives 1 + 2 + 3 = 6 rows. Projects of a collapsed event are left out because the outline
        // does not show them.
        for (const auto& event : library->events()) {
            rows.emplace_back(event);
            if (event->expandedInOutlineView()) {
                for (const auto& project : event->projectList().projects())
                    rows.emplace_back(project);
            }
        }
    } else if (const auto folder = std::dynamic_pointer_cast<MediaFolderInstance>(item)) {
        for (const auto& event : folder->mediaFolderEvents())
            rows.emplace_back(event);
    }
    return rows;
}

SourceMarks SourceMarks::of(const std::vector<std::shared_ptr<SourceInstance>>& sources,
    const std::vector<OutlineModel::Object>& selected)
{
    SourceMarks marks;
    // One entry per selected row, with repeats kept: a library selected together with two of its
    // events appears three times. The count of matches below depends on that.
    std::vector<std::shared_ptr<RootItem>> counted;
    counted.reserve(selected.size());
    for (const auto& object : selected) {
        counted.push_back(countedItem(object));
        // What the selection allows does not depend on the sources listed.
        const auto* item = std::get_if<std::shared_ptr<RootItem>>(&object);
        if (!item || !*item)
            continue;
        const RootItem& root = **item;
        const bool library = ItemKinds::isExactLibrary(root);
        const bool libraryOrCache = library || ItemKinds::isExactCache(root);
        // Flags only ever turn on, so one suitable row in a mixed selection is enough.
        marks.openable = marks.openable || (library && root.onlineAndClosedState());
        marks.missing = marks.missing || (libraryOrCache && root.missingState());
        marks.offline = marks.offline || (libraryOrCache && root.offlineState());
    }
    if (selected.empty())
        return marks;
    for (size_t row = 0; row < sources.size(); ++row) {
        const auto& source = sources[row];
        size_t matched = 0;
        for (const auto& item : counted)
            matched += item && source->containsRootItem(item) ? 1 : 0;
        // A source with no selected row gets neither mark.
        if (matched == 0)
            continue;
        // With 6 rows in the source, 6 matches put it in on and 3 put it in mixed. The total
        // follows the expansion, so it must be recomputed when a row opens or closes.
        size_t total = 0;
        for (const auto& item : source->rootItems())
            total += rowsOf(item).size();
        (matched >= total ? marks.on : marks.mixed).addIndex(qsizetype(row));
    }
    return marks;
}

} // namespace qy
