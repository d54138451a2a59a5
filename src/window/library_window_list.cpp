// Tidying the main window's list from the menus: the libraries the selection
// stands for, removing missing or offline libraries, expanding and
// collapsing the selected libraries.

#include "window/library_window_controller.h"

#include "catalogue/catalogue.h"
#include "catalogue/item_kinds.h"
#include "model/event_instance.h"
#include "model/library_instance.h"
#include "model/project_instance.h"
#include "ui/library_outline_view.h"
#include "volumes/volume_instance.h"
#include "window/source_marks.h"

#include <unordered_set>

namespace qy {

namespace {

// The row a selected row stands for: an event or a project for its
// library's, any other row for itself.
const void* standsFor(const OutlineModel::Object& object)
{
    // An event or a project row is resolved to its root item, so expandLibraries works on the
    // library's row even when only an inner row is selected. A null result makes expandLibraries
    // skip the row.
    if (std::holds_alternative<std::shared_ptr<EventInstance>>(object)
        || std::holds_alternative<std::shared_ptr<ProjectInstance>>(object))
        return SourceMarks::rootItemOf(object).get();
    return OutlineModel::address(object);
}

} // namespace

// Keeps the order in which the libraries are first met and lists each once: two events of library
// A, then library B, then A itself give A, B.
std::vector<std::shared_ptr<LibraryInstance>> LibraryWindowController::librariesOf(
    const std::vector<OutlineModel::Object>& objects)
{
    std::vector<std::shared_ptr<LibraryInstance>> libraries;
    std::unordered_set<const LibraryInstance*> seen;
    for (const auto& object : objects) {
        if (std::holds_alternative<std::shared_ptr<MediaFolderEventInstance>>(object))
            continue;
        const auto item = SourceMarks::rootItemOf(object);
        if (!item || !ItemKinds::isExactLibrary(*item))
            continue;
        // The exact-library check above is what makes this static cast valid.
        auto library = std::static_pointer_cast<LibraryInstance>(item);
        if (seen.insert(library.get()).second)
            libraries.push_back(std::move(library));
    }
    return libraries;
}

std::vector<std::shared_ptr<LibraryInstance>> LibraryWindowController::librariesFromSelection() const
{
    return librariesOf(selectedObjects());
}

// Takes the state test as a member pointer, so missing and offline removal share one loop. Only
// rows that are root items count: a selected event or project does not remove its library. The
// dynamic cast also admits kinds derived from LibraryInstance, which librariesOf leaves out.
void LibraryWindowController::removeSelectedLibraries(bool (RootItem::*inState)() const)
{
    bool removed = false;
    for (const auto& object : selectedObjects()) {
        const auto* item = std::get_if<std::shared_ptr<RootItem>>(&object);
        if (!item || !*item || !dynamic_cast<LibraryInstance*>(item->get()) || !((**item).*inState)())
            continue;
        // A library without a VolumeInstance has no list to be taken from and is left alone.
        const auto volume = std::dynamic_pointer_cast<VolumeInstance>((*item)->volume());
        if (!volume)
            continue;
        volume->removeRootItem(*item);
        (*item)->tearDown();
        removed = true;
    }
    // With nothing removed, neither the saved list nor the view is touched; otherwise both are
    // done once, after the loop.
    if (!removed)
        return;
    m_catalogue->saveLibraries();
    refreshViewForSource(false, true, true);
}

void LibraryWindowController::removeMissingLibraries() { removeSelectedLibraries(&RootItem::missingState); }

void LibraryWindowController::removeOfflineLibraries() { removeSelectedLibraries(&RootItem::offlineState); }

// A library selected together with its events is collected more than once, which does no harm
// because each pass sets the same expanded value.
void LibraryWindowController::expandLibraries(bool expand)
{
    std::vector<QModelIndex> rows;
    for (const auto& object : selectedObjects()) {
        const void* row = standsFor(object);
        const QModelIndex index = row ? m_model->indexOf(row) : QModelIndex();
        if (index.isValid())
            rows.push_back(index);
    }
    // Collected first: expanding changes the selection's rows.
    for (const QModelIndex& index : rows)
        m_outline->setExpanded(index, expand);
}

} // namespace qy
