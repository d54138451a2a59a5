/*
 * Works out which context menu items a row shows and which of them are enabled, from the kind of
 * the row and the present state of its object. Inner event rows offer only cleaning, root items
 * get the full set, and other rows keep the hidden defaults. The result is a snapshot, so it has
 * to be computed anew each time a menu opens.
 */
#include "window/outline_menu.h"

#include "catalogue/item_kinds.h"
#include "model/event_instance.h"
#include "model/library_instance.h"
#include "model/media_folder_event_instance.h"
#include "model/media_folder_instance.h"

namespace qy {

OutlineMenuState OutlineMenuState::forObject(const OutlineModel::Object& object)
{
    OutlineMenuState state;
    if (const auto* event = std::get_if<std::shared_ptr<EventInstance>>(&object)) {
        // An inner row: only its clean, none while its library is copied.
        const auto library = (*event)->library();
        bool canClean = false;
        // One kind that is both deletable and chosen is enough; a chosen kind that cannot be
        // deleted does not count.
        for (GeneratedMediaKind kind : kGeneratedMediaKinds)
            canClean = canClean || ((*event)->canDelete(kind) && isChosen((*event)->shouldDelete(kind)));
        // An event without a library has no running operation to wait for.
        state.clean = { true, canClean && (!library || library->operationInProgress().isEmpty()) };
        return state;
    }
    if (const auto* event = std::get_if<std::shared_ptr<MediaFolderEventInstance>>(&object)) {
        state.clean = { true, (*event)->canDoClean() };
        return state;
    }
    const auto* root = std::get_if<std::shared_ptr<RootItem>>(&object);
    // Projects end here too, with every item hidden.
    if (!root || !*root)
        return state;
    const RootItem& item = **root;
    // The cast accepts kinds derived from LibraryInstance while exactLibrary does not, so such a
    // row can offer cleaning without the file operations.
    const auto* library = dynamic_cast<const LibraryInstance*>(&item);
    const auto* mediaFolder = dynamic_cast<const MediaFolderInstance*>(&item);
    const bool inner = ItemKinds::isExactExternalMediaGroup(item);
    const bool exactLibrary = ItemKinds::isExactLibrary(item);
    const bool present = !item.missingState() && !item.offlineState();
    const bool busy = library && !library->operationInProgress().isEmpty();
    if (library)
        state.clean = { true, library->canDoClean() };
    else if (mediaFolder)
        state.clean = { true, mediaFolder->canDoClean() };
    // Each pair is visible, then enabled. A present, idle library that is open gets true, false
    // here but true, true for openInFinalCut.
    state.fileOperations = { exactLibrary, present && !item.openState() && !busy };
    state.openInFinalCut = { exactLibrary, present && !busy };
    // Does not ask for presence, so the list of a missing or offline library can still be
    // exported.
    state.exportMediaList = { exactLibrary, !busy };
    state.createTemplate = { exactLibrary, present && !item.openState() && !busy };
    state.showInFileManager = { !inner, present };
    state.showContents = { exactLibrary, present };
    // Shown only for a missing or offline item; one that is not a library shows it disabled.
    state.removeFromList = { !mediaFolder && !inner && !present, library && !busy };
    return state;
}

} // namespace qy
