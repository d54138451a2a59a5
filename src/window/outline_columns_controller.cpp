/*
 * Links the outline's header to the stored preferences and to the window's sorter. Requests from
 * the header go out to the sorter or into the preferences, and showAndHideColumns brings the
 * stored sort and bar mode back to the view. The constructor only connects and observes, so the
 * owner calls showAndHideColumns for the first display. The outline is held by a guarded pointer,
 * and its display updates are skipped once it is gone.
 */
#include "window/outline_columns_controller.h"

#include "catalogue/display_pipeline.h"
#include "catalogue/preferences.h"
#include "model/library_instance.h"
#include "model/media_folder_instance.h"
#include "ui/library_outline_view.h"

namespace qy {

// The preferences are kept by reference and both callbacks are run later, so the preferences and
// whatever the callbacks capture must outlive this object.
OutlineColumnsController::OutlineColumnsController(LibraryOutlineView* outline, Preferences& preferences, Sorter sort,
                                                   RootItems rootItems, QObject* parent)
    : QObject(parent)
    , m_outline(outline)
    , m_preferences(preferences)
    , m_sort(std::move(sort))
    , m_rootItems(std::move(rootItems))
{
    OutlineHeaderView* header = outline->outlineHeader();
    // The request is only translated and passed on; the header's own sort mark is set in
    // showAndHideColumns.
    connect(header, &OutlineHeaderView::sortRequested, this,
            [this](OutlineSortKey key, bool ascending) { m_sort(sortKey(key), ascending); });
    connect(header, &OutlineHeaderView::barModeRequested, this, &OutlineColumnsController::setDisplayProportionalBars);
    m_preferences.observe(Preferences::ProportionalBars, this, [this] {
        if (m_outline)
            m_outline->setProportionalBars(m_preferences.proportionalBars());
    });
    for (const QString& key : { Preferences::ShowShared, Preferences::ShowFlow })
        m_preferences.observe(key, this, [this] { showAndHideColumns(); });
}

// The return after the switch covers a value outside the enumeration, which sorts by date.
QString OutlineColumnsController::sortKey(OutlineSortKey header)
{
    switch (header) {
    case OutlineSortKey::Name: return DisplayPipeline::SortByName;
    case OutlineSortKey::Modified: return DisplayPipeline::SortByDate;
    case OutlineSortKey::TotalSize: return DisplayPipeline::SortBySize;
    case OutlineSortKey::Gain: return DisplayPipeline::SortByGain;
    }
    return DisplayPipeline::SortByDate;
}

// The inverse of sortKey, found by trying each header in turn, so the pairs are written down only
// once. For SortBySize, Name and Modified fail and TotalSize matches. An unknown key gives
// Modified, in line with the date fallback of sortKey.
OutlineSortKey OutlineColumnsController::header(const QString& sortKey)
{
    for (OutlineSortKey key : { OutlineSortKey::Name, OutlineSortKey::Modified, OutlineSortKey::TotalSize,
                                OutlineSortKey::Gain }) {
        if (OutlineColumnsController::sortKey(key) == sortKey)
            return key;
    }
    return OutlineSortKey::Modified;
}

void OutlineColumnsController::setDisplayProportionalBars(bool proportional)
{
    m_preferences.setProportionalBars(proportional);
    if (m_outline)
        m_outline->setProportionalBars(proportional);
}

void OutlineColumnsController::showAndHideColumns()
{
    if (m_outline) {
        const QString stored = m_preferences.sortedHeader();
        // With no sort stored, the date key is used and the Modified header is marked.
        m_outline->outlineHeader()->setSortKey(header(stored.isEmpty() ? DisplayPipeline::SortByDate : stored),
                                               m_preferences.sortedAscending());
        m_outline->setProportionalBars(m_preferences.proportionalBars());
    }
    // Only items that hold a shared mark are told, so the rest post nothing.
    for (const std::shared_ptr<RootItem>& item : m_rootItems()) {
        // Skips items that show no checkbox for the shared kind, before any cast is tried.
        if (!item->showCheckbox(GeneratedMediaKind::Shared))
            continue;
        if (auto library = std::dynamic_pointer_cast<LibraryInstance>(item)) {
            // The mark is written only if it is chosen now, so calling this again on cleared items
            // changes nothing.
            if (isChosen(library->shouldDelete(GeneratedMediaKind::Shared)))
                library->setShouldDelete(GeneratedMediaKind::Shared, 0);
        } else if (auto folder = std::dynamic_pointer_cast<MediaFolderInstance>(item)) {
            if (isChosen(folder->shouldDelete(GeneratedMediaKind::Shared)))
                folder->setShouldDelete(GeneratedMediaKind::Shared, 0);
        }
    }
}

} // namespace qy
