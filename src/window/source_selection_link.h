#pragma once

#include "foundation/index_set.h"
#include "window/outline_model.h"
#include "window/source_marks.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

namespace qy {

class LibraryOutlineView;
class SourceInstance;
class SourcesPane;

// Ties the sources list to the library outline:
// - the outline's selection shows as marks on the sources (on when all of a
//   source's rows are selected, mixed when some are), recomputed whenever the
//   selection, the expansion or the sources change;
// - checking a source selects all its rows in the outline (with the events
//   and projects shown under them), unchecking deselects exactly those; a
//   source that holds nothing shows a brief mark that falls back;
// - hovering an outline row lights the sources holding its library and the
//   rows of that library; hovering a source lights its rows in the outline.
//   After a scroll the row under the pointer is lit again a quarter of a
//   second after the last step.
class SourceSelectionLink : public QObject {
    Q_OBJECT
public:
    static constexpr int RehoverDelayMs = 250;

    SourceSelectionLink(
        SourcesPane* pane, LibraryOutlineView* outline, OutlineModel* model, QObject* parent = nullptr);

    // The objects of the outline's selected rows, in row order.
    std::vector<OutlineModel::Object> selectedObjects() const;
    // Selects the rows of the objects that have one, replacing the selection;
    // the keyboard's row is among them.
    void setSelectedObjects(const std::vector<OutlineModel::Object>& objects);

    // Recomputes the marks and what the selection allows.
    void updateInterfaceFromSelectedState();
    const SourceMarks& marks() const { return m_marks; }

    // Cross-highlighting, as the pointer enters rows of either list.
    void outlineRowEntered(const QModelIndex& index);
    void sourceRowEntered(int row);
    void deHighlightAllRows();

signals:
    // What the selection allows changed (menu items follow it).
    void selectionStateChanged(const qy::SourceMarks& marks);
    // Either list scrolled: popups over the rows are to close.
    void scrolled();

private:
    void sourcesStateSet(int state, const IndexSet& rows);
    void dropSelectionOf(const std::vector<std::shared_ptr<SourceInstance>>& sources);
    void rehover();
    QModelIndex topLevelIndex(QModelIndex index) const;

    SourcesPane* m_pane;
    LibraryOutlineView* m_outline;
    OutlineModel* m_model;
    SourceMarks m_marks;
    QTimer m_rehover;
};

} // namespace qy
