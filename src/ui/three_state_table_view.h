#pragma once

#include "foundation/index_set.h"
#include "ui/three_state_selection.h"

#include <QHash>
#include <QListView>

#include <optional>

class QVariantAnimation;

namespace qy {

// A list whose rows are on, mixed or off apart from the list's own selection
// (the sources list: on rows are the checked sources). Clicks and drags with
// Ctrl or Shift change the marks as ThreeStateSelection says and report each
// change (stateSet); the owner shows its own view of the rows with
// setOnStateIndexes and may flash rows it turned off. A plain press followed
// by a move drags the row: within the list the drop places it (the model's
// drop), outside every window of the application that takes drops the row
// is reported as dragged out. The context menu is asked for only over a row.
// The rows' cell delegate reads the marks, the fade, the highlight and the
// pointer from the view.
class ThreeStateTableView : public QListView {
    Q_OBJECT
public:
    static constexpr int FadeMs = 250;

    explicit ThreeStateTableView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

    // The owner's view of the rows; nothing is reported.
    void setOnStateIndexes(const IndexSet& on, const IndexSet& mixed);
    void setOnStateForIndexes(const IndexSet& on);
    IndexSet onStateIndexes() const { return m_selection.onRows(); }
    // 1 on, -1 mixed, 0 off.
    int stateForRow(int row) const { return m_selection.stateOf(row); }
    // Shows a brief on mark on the rows that fades away.
    void flashIndexesFromOnToOffState(const IndexSet& rows);
    // The opacity of the fading mark of a row that just went off.
    double transitionalPercentage(int row) const;

    // Every row on (state 1 reported for all), every row off (state 0 for all).
    void selectAll() override;
    void deselectAll();

    // Rows lit by the owner's cross-highlighting.
    void setHighlightedRows(const IndexSet& rows);
    bool isRowHighlighted(int row) const { return m_highlighted.contains(row); }
    // The row under the pointer (-1 for none) and the pointer in viewport
    // coordinates while it is over the list.
    int hoveredRow() const { return m_hoveredRow; }
    std::optional<QPoint> pointer() const { return m_pointer; }

    // The row before which a drop at this viewport point places the dragged
    // rows: a drop on a row goes above it, one in the lower quarter of a row
    // or below the last row goes after it.
    int dropRowAt(const QPoint& position) const;
    // Whether a drag that ended with this result at this screen point ended
    // outside every window of the application that takes drops.
    static bool dragEndedOutsideWindows(Qt::DropAction result, const QPoint& globalPosition);

    // A press on the row (-1 for none) with the modifiers, as a click makes
    // it: the marks change and are reported, and the list's own selection
    // follows.
    void pressRow(int row, Qt::KeyboardModifiers modifiers);

signals:
    void stateSet(int state, const qy::IndexSet& rows);
    void rowEntered(int row);
    void rowExited(int row);
    void dragStarted(int row);
    void rowsDraggedOut(const QList<int>& rows);
    void contextMenuRequested(int row, const QPoint& globalPosition);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void apply(const ThreeStateSelection::Reports& reports);
    void rowsChanged();
    void setHover(const std::optional<QPoint>& pointer);
    bool acceptsDrag(const QDropEvent* event) const;
    void dragRow(int row, const QPoint& pressPosition);
    void updateRow(int row);

    ThreeStateSelection m_selection;
    IndexSet m_highlighted;
    QHash<int, QVariantAnimation*> m_fades;
    int m_hoveredRow = -1;
    std::optional<QPoint> m_pointer;
    // The press under way: where, with which modifiers, on which row.
    bool m_pressing = false;
    QPoint m_pressPosition;
    Qt::KeyboardModifiers m_pressModifiers;
    int m_dropRow = -1;
};

} // namespace qy
