#pragma once

#include "catalogue/display_filters.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qy {

class RootItem;
class VolumeInstance;

// Builds the flat list of top-level rows the library outline shows: which
// items of which volumes are displayable, the grouping of every library with
// its cache, media folders and external media (shown as one group of rows),
// the nine toolbar filters, the search, and the sort by the chosen header.
//
// The filters may be read from any thread (the model asks matchesFilterState
// when it makes items); everything else runs on the main thread, over
// volume lists copied under the catalogue lock.
class DisplayPipeline {
public:
    using Volumes = std::vector<std::shared_ptr<VolumeInstance>>;
    using Items = std::vector<std::shared_ptr<RootItem>>;
    // Whether an item matches the current search; empty when there is none.
    using SearchPredicate = std::function<bool(const RootItem&)>;

    // The sort keys of the four sortable headers.
    static inline const QString SortByName = QStringLiteral("displayName");
    static inline const QString SortByDate = QStringLiteral("lastModified");
    static inline const QString SortBySize = QStringLiteral("totalSizeForSort");
    static inline const QString SortByGain = QStringLiteral("potentialGainForSort");

    DisplayFilters filters() const;
    void setFilters(const DisplayFilters& filters);

    // The toolbar filters' verdict on one item.
    bool matchesFilterState(const RootItem& item) const;
    // Libraries are grouped with their companions while the Libraries, Open
    // or Problem filter is on.
    bool shouldDoGrouping() const;

    // Brings the volumes' external-media groups up to date with the filters'
    // grouping (any thread: the load prepares them before the window holds the volumes).
    void groupExternalMedia(const Volumes& volumes) const;
    // Whether a file of the volumes' external media changed since their
    // groups were last brought up to date.
    static bool externalMediaChanged(const Volumes& volumes);
    // Makes the volumes' external-media groups (unless just brought up to
    // date, off the main thread) and placeholders anew, marks the items of
    // active sources displayable and links every displayed library to its
    // companions (a rebuild's groundwork).
    void regroup(const Volumes& volumes, bool externalMediaGrouped = false) const;
    // The displayable items that pass the filters and the search, sorted.
    Items displayedItems(const Volumes& volumes, const SearchPredicate& search, const QString& sortKey,
        bool ascending) const;
    // Sorts by the key in the header's direction; with grouping each
    // library's companions follow it (cache, media folders, external media).
    void sort(Items& items, const QString& sortKey, bool ascending) const;
    // The direction of the sort proper: dates, sizes and gains list the
    // newest or largest first when the header shows ascending.
    static bool sortsAscending(const QString& sortKey, bool headerAscending);

    // The largest total size among the displayable items: the bar graphs' scale.
    static uint64_t maxDisplayedSize(const Volumes& volumes);
    // The footer: what the choices of the displayed rows free out of what
    // they could free.
    static QString totalGainText(const Items& displayed);
    // "1 item", "%d items".
    static QString countText(int count);

private:
    void linkCompanions(const Volumes& volumes, const DisplayFilters& filters) const;

    mutable std::mutex m_mutex; // guards the filters
    DisplayFilters m_filters;
};

} // namespace qy
