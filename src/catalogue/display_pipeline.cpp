/*
 * Decides which root items are shown, ties libraries to their caches, media folders and external
 * media, and puts the rows in order. regroup() comes first: it sets the display flags and links on
 * the items themselves. displayedItems() then reads those flags, applies the filters and the
 * search, and sorts, using the links to place companions after their library. The mutex guards
 * only the stored filters; the other methods work on copies of them.
 */
#include "catalogue/display_pipeline.h"

#include "catalogue/item_kinds.h"
#include "model/byte_count_format.h"
#include "model/cache_instance.h"
#include "model/external_media_group_instance.h"
#include "model/library_instance.h"
#include "model/media_folder_instance.h"
#include "model/physical_originals_group.h"
#include "model/volume_physical_media.h"
#include "volumes/source_instance.h"
#include "volumes/volume_instance.h"

#include <QCollator>
#include <QCoreApplication>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace qy {

using namespace ItemKinds;

namespace {

// An item needs one type filter that accepts it and no state filter against it. A library that is
// both open and a problem passes with either filter on, while "libraries" takes only those that
// are neither. An item in none of the three states is not held back by them.
bool passes(const DisplayFilters& f, const RootItem& item)
{
    const bool library = isExactLibrary(item);
    bool open = false;
    bool problem = false;
    if (library) {
        const auto& lib = static_cast<const LibraryInstance&>(item);
        open = lib.openState();
        problem = lib.showInfoIcon() && lib.onlineState();
    }
    const bool type = (f.open && library && open) || (f.problem && library && problem)
        || (f.libraries && library && !open && !problem)
        || (f.caches && (isExactCache(item) || isExactPlaceholderCache(item)))
        || (f.externalMedia && isExactExternalMediaGroup(item)) || (f.mediaFolders && isExactMediaFolder(item));
    if (!type)
        return false;
    if (!f.online && item.onlineState())
        return false;
    if (!f.missing && item.missingState())
        return false;
    if (!f.offline && item.offlineState())
        return false;
    return true;
}

// Companions are grouped under libraries, so with all three library filters off there is nothing
// to group them under.
bool grouping(const DisplayFilters& f)
{
    return f.libraries || f.open || f.problem;
}

template <class Fn>
void forEachItem(const DisplayPipeline::Volumes& volumes, Fn fn)
{
    // Goes through the volumes in the order given and each volume's items in theirs.
    // linkCompanions() relies on this to decide which cache comes first.
    for (const auto& volume : volumes) {
        for (const auto& item : volume->rootItems())
            fn(item);
    }
}

} // namespace

DisplayFilters DisplayPipeline::filters() const
{
    std::lock_guard lock(m_mutex);
    return m_filters;
}

void DisplayPipeline::setFilters(const DisplayFilters& filters)
{
    std::lock_guard lock(m_mutex);
    m_filters = filters;
}

bool DisplayPipeline::matchesFilterState(const RootItem& item) const
{
    return passes(filters(), item);
}

bool DisplayPipeline::shouldDoGrouping() const
{
    return grouping(filters());
}

void DisplayPipeline::groupExternalMedia(const Volumes& volumes) const
{
    const bool group = shouldDoGrouping();
    for (const auto& volume : volumes)
        volume->createExternalMediaGroups(group);
}

bool DisplayPipeline::externalMediaChanged(const Volumes& volumes)
{
    return std::ranges::any_of(volumes, [](const std::shared_ptr<VolumeInstance>& volume) {
        const auto group = VolumePhysicalMedia::of(volume)->externalMediaGroup();
        return group && group->hasChangedFiles();
    });
}

// The order matters. External media groups are made before the items are walked, and the flags are
// cleared before the sources refresh their items. Linking follows the refresh because
// linkCompanions() skips a library whose flag is still off. Pass externalMediaGrouped as true only
// when groupExternalMedia() has already run for these volumes.
void DisplayPipeline::regroup(const Volumes& volumes, bool externalMediaGrouped) const
{
    const DisplayFilters f = filters();
    const bool group = grouping(f);
    if (!externalMediaGrouped)
        groupExternalMedia(volumes);
    for (const auto& volume : volumes) {
        for (const auto& item : volume->rootItems())
            item->setShouldBeDisplayed(false);
        for (const auto& source : volume->sources()) {
            if (const auto folder = std::dynamic_pointer_cast<SourceInstance>(source))
                folder->refreshRootItemsForThisSource();
        }
    }
    linkCompanions(volumes, f);
    for (const auto& volume : volumes)
        volume->createPlaceholders();
    if (!group)
        return;
    // A displayed library's companions are shown with it, even from a source that is not active.
    forEachItem(volumes, [](const std::shared_ptr<RootItem>& item) {
        // Only companions are raised here. The flag does not override the filters:
        // displayedItems() still tests each item against them.
        if (isExactLibrary(*item) || isPlaceholder(*item))
            return;
        const auto library = libraryOf(*item);
        if (library && library->shouldBeDisplayed())
            item->setShouldBeDisplayed(true);
    });
}

// Works in two passes. The first drops the links of the last run and collects the candidates that
// pass the filters; the second hands them to the displayed libraries. Matching has to wait for the
// full collection, since a companion may come before its library in the walk.
void DisplayPipeline::linkCompanions(const Volumes& volumes, const DisplayFilters& f) const
{
    std::vector<std::shared_ptr<LibraryInstance>> libraries;
    // Entries with equal keys keep the order in which they were added, so the search below meets
    // the caches in catalogue order.
    std::multimap<uint64_t, std::shared_ptr<CacheInstance>> cachesByLibraryFile;
    std::unordered_map<const LibraryInstance*, std::vector<std::shared_ptr<RootItem>>> companions;
    std::vector<std::shared_ptr<RootItem>> placeholders;
    forEachItem(volumes, [&](const std::shared_ptr<RootItem>& item) {
        if (isExactLibrary(*item)) {
            auto library = std::static_pointer_cast<LibraryInstance>(item);
            library->setGroup({});
            libraries.push_back(std::move(library));
            return;
        }
        if (auto cache = std::dynamic_pointer_cast<CacheInstance>(item)) {
            cache->setLibrary(nullptr);
            if (passes(f, *item))
                cachesByLibraryFile.emplace(cache->libraryFileID(), std::move(cache));
        } else if (auto folder = std::dynamic_pointer_cast<MediaFolderInstance>(item)) {
            folder->setIsLinkedToFilteredLibrary(false);
            // A folder whose library is null would land under the null key, which the second pass
            // never looks up.
            if (passes(f, *item))
                companions[folder->library().get()].push_back(item);
        } else if (auto group = std::dynamic_pointer_cast<ExternalMediaGroupInstance>(item)) {
            group->setLinkedToFilteredLibrary(false);
            if (passes(f, *item))
                companions[group->library().get()].push_back(item);
        } else if (isPlaceholder(*item) && passes(f, *item)) {
            placeholders.push_back(item);
        }
    });

    bool anyLibrary = false;
    for (const auto& library : libraries) {
        // A library skipped here keeps the empty group it got in the first pass, and its
        // candidates are not linked.
        if (!library->shouldBeDisplayed() || !passes(f, *library))
            continue;
        anyLibrary = true;
        LibraryGroup group;
        const auto add = [&group](const std::shared_ptr<RootItem>& item) { group.companions.push_back(item); };
        if (f.caches && library->hasExternalCache()) {
            const QString cachePath = library->cacheFilePath();
            const QString libraryID = library->libraryID();
            // The file number only narrows the choice. Path and ID must agree too, each tested
            // only when the library has one: if two caches share number 42 and the path is known,
            // a cache last seen elsewhere is passed over.
            const auto [first, last] = cachesByLibraryFile.equal_range(library->fileSystemFileNumber());
            for (auto it = first; it != last; ++it) {
                const auto& cache = it->second;
                // One cache per library, and a cache with one library: the first in catalogue order.
                if (cache->library() || (!cachePath.isEmpty() && cache->lastKnownFullPath() != cachePath)
                    || (!libraryID.isEmpty() && cache->libraryID() != libraryID))
                    continue;
                group.externalCachePointsBack = true;
                group.cache = cache;
                cache->setShouldBeDisplayed(true);
                cache->setLibrary(library);
                add(cache);
                break;
            }
        }
        const auto found = companions.find(library.get());
        if (found != companions.end()) {
            for (const auto& item : found->second) {
                if (auto folder = std::dynamic_pointer_cast<MediaFolderInstance>(item)) {
                    if (!f.mediaFolders)
                        continue;
                    // sort() reads this link: a linked folder is placed after its library, an
                    // unlinked one is sorted as a row of its own.
                    folder->setIsLinkedToFilteredLibrary(true);
                    group.hasMediaFolders = true;
                } else if (auto external = std::dynamic_pointer_cast<ExternalMediaGroupInstance>(item)) {
                    if (!f.externalMedia)
                        continue;
                    external->setLinkedToFilteredLibrary(true);
                    (external->missingState() ? group.hasMissingMediaFilesGroup : group.hasExistingMediaFilesGroup)
                        = true;
                }
                item->setShouldBeDisplayed(true);
                add(item);
            }
        }
        library->setGroup(group);
    }
    // Placeholders are not matched to a library here, so a single library that got through is
    // enough to show all those collected.
    if (anyLibrary && f.caches) {
        for (const auto& placeholder : placeholders)
            placeholder->setShouldBeDisplayed(true);
    }
}

DisplayPipeline::Items DisplayPipeline::displayedItems(
    const Volumes& volumes, const SearchPredicate& search, const QString& sortKey, bool ascending) const
{
    const DisplayFilters f = filters();
    Items items;
    forEachItem(volumes, [&](const std::shared_ptr<RootItem>& item) {
        if (item->shouldBeDisplayed() && passes(f, *item) && (!search || search(*item)))
            items.push_back(item);
    });
    sort(items, sortKey, ascending);
    return items;
}

// The other keys run against the header: an ascending header puts the largest size or the latest
// date first.
bool DisplayPipeline::sortsAscending(const QString& sortKey, bool headerAscending)
{
    return sortKey == SortByName ? headerAscending : !headerAscending;
}

void DisplayPipeline::sort(Items& items, const QString& sortKey, bool headerAscending) const
{
    const bool ascending = sortsAscending(sortKey, headerAscending);
    struct Keyed {
        std::shared_ptr<RootItem> item;
        QString name;
        QDateTime date;
        uint64_t number = 0;
        int64_t order = 0;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(items.size());
    for (auto& item : items) {
        // Takes the pointer out of items, whose entries stay empty until the last loop refills
        // them. The key in use is worked out once per item instead of at each comparison.
        Keyed k { std::move(item), {}, {}, 0, 0 };
        if (sortKey == SortByName)
            k.name = displayName(*k.item);
        else if (sortKey == SortBySize)
            k.number = k.item->totalSizeForSort();
        else if (sortKey == SortByGain)
            k.number = k.item->potentialGainForSort();
        else
            k.date = lastModified(*k.item);
        keyed.push_back(std::move(k));
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const auto less = [&](const Keyed& a, const Keyed& b) {
        if (sortKey == SortByName)
            return collator.compare(a.name, b.name) < 0;
        if (sortKey == SortBySize || sortKey == SortByGain)
            return a.number < b.number;
        return a.date < b.date;
    };
    // Descending swaps the arguments instead of negating the result, so equal items still compare
    // as equal and keep their incoming order.
    std::stable_sort(keyed.begin(), keyed.end(),
        [&](const Keyed& a, const Keyed& b) { return ascending ? less(a, b) : less(b, a); });

    if (shouldDoGrouping()) {
        // Each library's companions take their place from this sort: right after their library.
        const int64_t step = ascending ? 10 : -10;
        std::unordered_map<const RootItem*, int64_t> libraryOrder;
        for (size_t i = 0; i < keyed.size(); ++i) {
            keyed[i].order = int64_t(i) * step;
            if (isExactLibrary(*keyed[i].item))
                libraryOrder.emplace(keyed[i].item.get(), keyed[i].order);
        }
        for (auto& k : keyed) {
            const RootItem& item = *k.item;
            int64_t offset = 0;
            if (isCache(item) || isExactPlaceholderCache(item))
                offset = 1;
            else if (const auto* folder = dynamic_cast<const MediaFolderInstance*>(&item))
                offset = folder->isLinkedToFilteredLibrary() ? 2 : 0;
            else if (const auto* group = dynamic_cast<const ExternalMediaGroupInstance*>(&item))
                offset = group->isLinkedToFilteredLibrary() ? 3 : 0;
            if (!offset)
                continue;
            const auto library = libraryOf(item);
            // A companion whose library is not among these items keeps the place the first sort
            // gave it.
            const auto found = library ? libraryOrder.find(library.get()) : libraryOrder.end();
            if (found != libraryOrder.end())
                k.order = found->second + (ascending ? offset : -offset);
        }
        // Several folders of one library share the same order value; the stable sort leaves them
        // as the first sort arranged them.
        std::stable_sort(keyed.begin(), keyed.end(), [ascending](const Keyed& a, const Keyed& b) {
            return ascending ? a.order < b.order : a.order > b.order;
        });
        for (auto& k : keyed)
            k.item->setSortOrder(k.order);
    }
    for (size_t i = 0; i < keyed.size(); ++i)
        items[i] = std::move(keyed[i].item);
}

// Goes by the display flags alone, without filters or search, so it reflects the last regroup().
// The result is 0 when nothing is displayed.
uint64_t DisplayPipeline::maxDisplayedSize(const Volumes& volumes)
{
    uint64_t biggest = 0;
    forEachItem(volumes, [&](const std::shared_ptr<RootItem>& item) {
        if (item->shouldBeDisplayed())
            biggest = std::max(biggest, totalSize(*item));
    });
    return biggest;
}

QString DisplayPipeline::totalGainText(const Items& displayed)
{
    uint64_t gain = 0;
    uint64_t potential = 0;
    for (const auto& item : displayed) {
        gain += item->gain();
        potential += item->potentialGain();
    }
    return formatGain(gain, potential);
}

QString DisplayPipeline::countText(int count)
{
    if (count == 1)
        return QCoreApplication::translate("LibraryWindowController", "1 item");
    return QCoreApplication::translate("LibraryWindowController", "%1 items").arg(count);
}

} // namespace qy
