/*
 * Decides which piece of a group's box each outline row draws: head, member, last, single or none.
 * groupType looks at the row itself and at the one row below it, so a box is built row by row,
 * with no pass over the whole outline. libraryHasGroupedItems tells whether a library opens a box
 * at all, and isLinkedToLibrary tells whether the row below still belongs to the same library. The
 * display filters and the search state come from the Context handed over at construction and do
 * not change afterwards.
 */
#include "window/row_grouping.h"

#include "catalogue/item_kinds.h"
#include "model/cache_instance.h"
#include "model/event_instance.h"
#include "model/external_media_group_instance.h"
#include "model/library_instance.h"
#include "model/media_folder_event_instance.h"
#include "model/media_folder_instance.h"
#include "model/placeholder_instance.h"
#include "model/project_instance.h"

namespace qy {

namespace {

// The library of an event's group: its library, or the library of the cache it lies in.
std::shared_ptr<LibraryInstance> groupLibraryOfEvent(const EventInstance& event)
{
    // A cache is itself a kind of library here, so the cast tells the two cases apart. The result
    // is null for an event without a library or in a cache that has no owner.
    auto library = event.library();
    if (const auto cache = std::dynamic_pointer_cast<CacheInstance>(library))
        return cache->library();
    return library;
}

// For rows that can close a box: the last one draws its bottom edge.
RowGroupType memberOrLast(bool member)
{
    return member ? RowGroupType::Member : RowGroupType::Last;
}

// For rows that lie inside a box or in none, and so are never the closing row.
RowGroupType memberOrSingle(bool member)
{
    return member ? RowGroupType::Member : RowGroupType::Single;
}

} // namespace

RowGrouping::RowGrouping(Context context)
    : m_context(std::move(context))
{
}

// Reads only the library's group flags; the display filters are applied by libraryHasGroupedItems,
// not here.
bool RowGrouping::hasExternalMedia(const LibraryInstance& library) const
{
    const LibraryGroup group = library.group();
    return group.hasExistingMediaFilesGroup || group.hasMissingMediaFilesGroup;
}

// Each kind of companion row counts only if the library has it and its display filter is on. One
// hit is enough, since a single following row already makes a box.
bool RowGrouping::libraryHasGroupedItems(const LibraryInstance& library) const
{
    const DisplayFilters& f = m_context.filters;
    const LibraryGroup group = library.group();
    // The group holds the cache weakly, so a cache that is gone counts as none.
    if (group.cache.lock() && f.caches)
        return true;
    if ((group.hasExistingMediaFilesGroup || group.hasMissingMediaFilesGroup) && f.externalMedia)
        return true;
    if (group.hasMediaFolders && f.mediaFolders)
        return true;
    // An external cache needs both the offline and the caches filter, and the library must pass
    // the state filter; an unset matchesFilterState lets every library through, and testing it
    // first avoids calling an empty std::function.
    if (library.hasExternalCache() && (group.externalCachePointsBack || library.cacheFilePath().isEmpty()))
        return (!m_context.matchesFilterState || m_context.matchesFilterState(library)) && f.offline && f.caches;
    return false;
}

// Libraries are compared by object identity, so two instances for the same path would count as
// different groups.
bool RowGrouping::isLinkedToLibrary(const OutlineModel::Object* row, const LibraryInstance& library)
{
    if (!row)
        return false;
    if (const auto* item = std::get_if<std::shared_ptr<RootItem>>(row)) {
        const RootItem& r = **item;
        // A library row starts a group of its own, so it never continues the one above, not even
        // when it is the same library.
        if (ItemKinds::isExactLibrary(r))
            return false;
        if (const auto* cache = dynamic_cast<const CacheInstance*>(&r))
            return cache->library().get() == &library;
        if (const auto* group = dynamic_cast<const ExternalMediaGroupInstance*>(&r))
            return group->isLinkedToFilteredLibrary() && group->library().get() == &library;
        if (const auto* folder = dynamic_cast<const MediaFolderInstance*>(&r))
            return folder->isLinkedToFilteredLibrary() && folder->library().get() == &library;
        return false;
    }
    if (const auto* event = std::get_if<std::shared_ptr<EventInstance>>(row))
        return groupLibraryOfEvent(**event).get() == &library;
    if (const auto* project = std::get_if<std::shared_ptr<ProjectInstance>>(row)) {
        const auto event = (*project)->event();
        return event && event->library().get() == &library;
    }
    if (const auto* event = std::get_if<std::shared_ptr<MediaFolderEventInstance>>(row)) {
        const auto folder = (*event)->mediaFolderInstance();
        return folder && folder->isLinkedToFilteredLibrary() && folder->library().get() == &library;
    }
    return false;
}

// The search and grouping checks come first, so no other branch has to think of them. Example: a
// library with two linked media folders gives Head, then Member for the first folder because the
// second one follows it, then Last for the second if another library or nothing comes below.
RowGroupType RowGrouping::groupType(
    const OutlineModel::Object& row, const OutlineModel::Object* next, bool expanded) const
{
    if (m_context.searching || !m_context.grouping)
        return RowGroupType::None;
    const auto linkedTo = [&](const std::shared_ptr<LibraryInstance>& library) {
        return library && isLinkedToLibrary(next, *library);
    };
    if (const auto* pointer = std::get_if<std::shared_ptr<RootItem>>(&row)) {
        const RootItem& item = **pointer;
        // The exact kind check is what makes the static_cast valid.
        if (ItemKinds::isExactLibrary(item))
            return libraryHasGroupedItems(static_cast<const LibraryInstance&>(item)) ? RowGroupType::Head
                                                                                      : RowGroupType::Single;
        if (const auto* cache = dynamic_cast<const CacheInstance*>(&item)) {
            const auto library = cache->library();
            if (!library)
                return RowGroupType::Single;
            // An expanded cache has its events below it, so it cannot close the box; nor can it
            // when media rows of its library follow. Collapsed and without such media it is Last.
            return memberOrLast(expanded || hasExternalMedia(*library) || library->group().hasMediaFolders);
        }
        if (ItemKinds::isExactPlaceholderCache(item)) {
            const auto library = ItemKinds::libraryOf(item);
            if (!library)
                return RowGroupType::Single;
            return memberOrLast(hasExternalMedia(*library) || library->group().hasMediaFolders);
        }
        const auto* group = dynamic_cast<const ExternalMediaGroupInstance*>(&item);
        const auto* folder = dynamic_cast<const MediaFolderInstance*>(&item);
        if (group || folder) {
            // Exactly one of the two pointers is expected to be set, and the folder is read only
            // when group is null.
            const bool linked = group ? group->isLinkedToFilteredLibrary() : folder->isLinkedToFilteredLibrary();
            if (!linked)
                return RowGroupType::Single;
            return memberOrLast(linkedTo(ItemKinds::libraryOf(item)));
        }
        return RowGroupType::Single;
    }
    if (const auto* event = std::get_if<std::shared_ptr<EventInstance>>(&row)) {
        const auto library = (*event)->library();
        if (const auto cache = std::dynamic_pointer_cast<CacheInstance>(library)) {
            // Events of an owned cache may be the end of the box, so the row below decides.
            if (const auto owner = cache->library())
                return memberOrLast(linkedTo(owner));
            // A cache without an owner is treated like a library heading its own rows.
            return memberOrSingle(libraryHasGroupedItems(*cache));
        }
        // Never Last: when the library has grouped items, one of those rows comes later and closes
        // the box.
        return memberOrSingle(library && libraryHasGroupedItems(*library));
    }
    if (const auto* project = std::get_if<std::shared_ptr<ProjectInstance>>(&row)) {
        const auto event = (*project)->event();
        const auto library = event ? event->library() : nullptr;
        return memberOrSingle(library && libraryHasGroupedItems(*library));
    }
    if (const auto* event = std::get_if<std::shared_ptr<MediaFolderEventInstance>>(&row)) {
        const auto folder = (*event)->mediaFolderInstance();
        if (!folder || !folder->isLinkedToFilteredLibrary())
            return RowGroupType::Single;
        return memberOrLast(linkedTo(folder->library()));
    }
    return RowGroupType::Single;
}

} // namespace qy
