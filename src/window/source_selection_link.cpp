/*
 * Keeps the sources list and the outline in step, in both directions. A change of selection,
 * expansion or sources leads to updateInterfaceFromSelectedState, which recomputes the marks from
 * the outline's selection; a click on a source's mark goes through sourcesStateSet, which edits
 * that selection. The outline's selection is thus the one real state, and the marks are derived
 * from it. Separately, entering a row in either view highlights its counterparts in the other, and
 * a short timer repeats this after scrolling.
 */
#include "window/source_selection_link.h"

#include "model/root_item.h"
#include "ui/library_outline_view.h"
#include "ui/three_state_table_view.h"
#include "volumes/source_instance.h"
#include "window/sources_model.h"
#include "window/sources_pane.h"

#include <QApplication>
#include <QCursor>
#include <QScrollBar>

#include <algorithm>
#include <unordered_set>

namespace qy {

SourceSelectionLink::SourceSelectionLink(
    SourcesPane* pane, LibraryOutlineView* outline, OutlineModel* model, QObject* parent)
    : QObject(parent)
    , m_pane(pane)
    , m_outline(outline)
    , m_model(model)
{
    ThreeStateTableView* sources = pane->view();
    connect(sources, &ThreeStateTableView::stateSet, this, &SourceSelectionLink::sourcesStateSet);
    connect(sources, &ThreeStateTableView::rowEntered, this, &SourceSelectionLink::sourceRowEntered);
    connect(sources, &ThreeStateTableView::rowExited, this, &SourceSelectionLink::deHighlightAllRows);
    connect(pane, &SourcesPane::marksShouldUpdate, this, &SourceSelectionLink::updateInterfaceFromSelectedState);
    connect(pane, &SourcesPane::sourcesAboutToBeRemoved, this, &SourceSelectionLink::dropSelectionOf);
    connect(pane->model(), &QAbstractItemModel::rowsInserted, this,
        &SourceSelectionLink::updateInterfaceFromSelectedState);
    connect(pane->model(), &QAbstractItemModel::rowsRemoved, this,
        &SourceSelectionLink::updateInterfaceFromSelectedState);
    connect(pane->model(), &QAbstractItemModel::layoutChanged, this,
        &SourceSelectionLink::updateInterfaceFromSelectedState);

    // The marks follow the selection while the pointer still drags it, and
    // the expansion, which changes how many rows a source has.
    connect(outline->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &SourceSelectionLink::updateInterfaceFromSelectedState);
    connect(outline, &QTreeView::expanded, this, &SourceSelectionLink::updateInterfaceFromSelectedState);
    connect(outline, &QTreeView::collapsed, this, &SourceSelectionLink::updateInterfaceFromSelectedState);
    connect(model, &QAbstractItemModel::modelReset, this, &SourceSelectionLink::updateInterfaceFromSelectedState);

    // Each scroll step restarts the single-shot timer, so a run of steps leads to one rehover,
    // RehoverDelayMs after the last of them; scrolled is still emitted for each step.
    m_rehover.setSingleShot(true);
    m_rehover.setInterval(RehoverDelayMs);
    connect(&m_rehover, &QTimer::timeout, this, &SourceSelectionLink::rehover);
    for (QAbstractItemView* view : { static_cast<QAbstractItemView*>(sources), static_cast<QAbstractItemView*>(outline) })
        connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
            emit scrolled();
            m_rehover.start();
        });
}

// An invalid index has no parent and comes back unchanged.
QModelIndex SourceSelectionLink::topLevelIndex(QModelIndex index) const
{
    while (index.parent().isValid())
        index = index.parent();
    return index;
}

// The selection model gives rows in no useful order, so they are sorted by their position on
// screen. Rows whose object has no address are dropped, as they could not be found again by
// setSelectedObjects.
std::vector<OutlineModel::Object> SourceSelectionLink::selectedObjects() const
{
    QModelIndexList rows = m_outline->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [this](const QModelIndex& a, const QModelIndex& b) {
        return m_outline->visualRect(a).top() < m_outline->visualRect(b).top();
    });
    std::vector<OutlineModel::Object> objects;
    for (const QModelIndex& index : rows) {
        OutlineModel::Object object = m_model->objectAt(index);
        if (OutlineModel::address(object))
            objects.push_back(std::move(object));
    }
    return objects;
}

// Replaces the whole selection in one call instead of row by row. Objects that the model has no
// index for are passed over silently.
void SourceSelectionLink::setSelectedObjects(const std::vector<OutlineModel::Object>& objects)
{
    QItemSelection selection;
    for (const auto& object : objects) {
        const QModelIndex index = m_model->indexOf(OutlineModel::address(object));
        if (index.isValid())
            selection.select(index, index);
    }
    m_outline->selectionModel()->select(
        selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_outline->keepCurrentInSelection();
}

// Reads the sources and the selection afresh each time, so it may be called at any moment and
// repeated calls do no harm.
void SourceSelectionLink::updateInterfaceFromSelectedState()
{
    m_marks = SourceMarks::of(m_pane->model()->sources(), selectedObjects());
    m_pane->view()->setOnStateIndexes(m_marks.on, m_marks.mixed);
    emit selectionStateChanged(m_marks);
}

// State 1 selects all rows of the given sources and 0 deselects them; any other state is ignored.
void SourceSelectionLink::sourcesStateSet(int state, const IndexSet& rows)
{
    if (state != 0 && state != 1)
        return;
    std::vector<std::shared_ptr<RootItem>> items;
    IndexSet empty;
    for (qsizetype row : rows.toList()) {
        const auto source = m_pane->model()->sourceAt(int(row));
        if (!source)
            continue;
        const auto held = source->rootItems();
        // Only checking is worth a flash; unchecking an empty source changes nothing.
        if (held.empty() && state == 1)
            empty.addIndex(row);
        items.insert(items.end(), held.begin(), held.end());
    }
    // The edits are made on a copy and applied once at the end, so the outline does not pass
    // through half-changed selections.
    std::vector<OutlineModel::Object> selected = selectedObjects();
    // Objects are the same when their addresses are. This also keeps an item held by two of the
    // sources from being added twice.
    auto has = [&](const OutlineModel::Object& object) {
        return std::any_of(selected.begin(), selected.end(), [&](const OutlineModel::Object& s) {
            return OutlineModel::address(s) == OutlineModel::address(object);
        });
    };
    for (const auto& item : items) {
        // Example: with only event E1 of an expanded library L selected, checking its source adds
        // L and E2 and leaves E1 alone; unchecking it removes all three.
        for (const auto& row : SourceMarks::rowsOf(item)) {
            if (state == 1 && !has(row))
                selected.push_back(row);
            else if (state == 0)
                std::erase_if(selected, [&](const OutlineModel::Object& s) {
                    return OutlineModel::address(s) == OutlineModel::address(row);
                });
        }
    }
    setSelectedObjects(selected);
    // Needed even though a selection change already triggers it: when the selection stays the
    // same, as for a source without items, no signal comes and the list would keep the state just
    // clicked.
    updateInterfaceFromSelectedState();
    // Checking a source that holds nothing shows a brief mark that falls back.
    m_pane->view()->flashIndexesFromOnToOffState(empty);
}

// Has to run before the sources go, since their items tell which rows to deselect. The marks
// follow through the selection model's signal.
void SourceSelectionLink::dropSelectionOf(const std::vector<std::shared_ptr<SourceInstance>>& sources)
{
    std::vector<OutlineModel::Object> selected = selectedObjects();
    for (const auto& source : sources) {
        for (const auto& item : source->rootItems()) {
            for (const auto& row : SourceMarks::rowsOf(item))
                std::erase_if(selected, [&](const OutlineModel::Object& s) {
                    return OutlineModel::address(s) == OutlineModel::address(row);
                });
        }
    }
    setSelectedObjects(selected);
}

// A child row stands for its top-level item, so hovering over an event lights the sources of its
// library.
void SourceSelectionLink::outlineRowEntered(const QModelIndex& index)
{
    const auto item = index.isValid() ? m_model->rootItemAt(topLevelIndex(index)) : nullptr;
    if (!item) {
        deHighlightAllRows();
        return;
    }
    const auto volume = item->volume();
    IndexSet lit;
    const auto sources = m_pane->model()->sources();
    for (size_t row = 0; row < sources.size(); ++row) {
        const auto source = sources[row];
        const auto sourceVolume = source->volume();
        // Volumes are compared by identity. A source without a volume is never lit, even when the
        // item has none either, because two nulls must not count as a match.
        if (sourceVolume && static_cast<const void*>(sourceVolume.get()) == static_cast<const void*>(volume.get())
            && source->containsRootItem(item))
            lit.addIndex(qsizetype(row));
    }
    m_pane->view()->setHighlightedRows(lit);
    m_model->setHighlightedItems({ item.get() });
    m_outline->viewport()->update();
}

// A row without a source yields an empty item set and an empty row set, which clears both
// highlights.
void SourceSelectionLink::sourceRowEntered(int row)
{
    const auto source = m_pane->model()->sourceAt(row);
    std::unordered_set<const RootItem*> items;
    if (source) {
        for (const auto& item : source->rootItems())
            items.insert(item.get());
    }
    m_model->setHighlightedItems(std::move(items));
    m_outline->viewport()->update();
    m_pane->view()->setHighlightedRows(source ? IndexSet { row } : IndexSet());
}

void SourceSelectionLink::deHighlightAllRows()
{
    m_pane->view()->setHighlightedRows({});
    m_model->setHighlightedItems({});
    m_outline->viewport()->update();
}

// Scrolling moves rows under a pointer that stands still, so the row is looked up from the
// cursor's global position instead of waiting for a mouse event.
void SourceSelectionLink::rehover()
{
    const QPoint pointer = QCursor::pos();
    QWidget* under = QApplication::widgetAt(pointer);
    if (under == m_pane->view()->viewport()) {
        const int row = m_pane->view()->indexAt(under->mapFromGlobal(pointer)).row();
        // Row is -1 below the last source; that case falls through to clearing the highlights, as
        // does a pointer over any other widget, including one covering the lists.
        if (row >= 0)
            return sourceRowEntered(row);
    } else if (under == m_outline->viewport()) {
        const QModelIndex index = m_outline->indexAt(under->mapFromGlobal(pointer));
        if (index.isValid())
            return outlineRowEntered(index);
    }
    deHighlightAllRows();
}

} // namespace qy
