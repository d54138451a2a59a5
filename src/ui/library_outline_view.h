#pragma once

#include "model/generated_media_kind.h"
#include "ui/library_cell_delegate.h"
#include "ui/outline_header_view.h"
#include "ui/overlay_scroll_bar.h"

#include <QTimer>
#include <QTreeView>

#include <functional>

namespace qy {

// The library outline: rows painted by a LibraryCellDelegate over their
// group boxes, headers above, no widget per row. The controls inside a row
// are found by the delegate's hit test; the view draws their hover and
// pressed states, lets the keyboard reach them (Tab and Shift+Tab move
// between the current row's controls, Alt+1 to Alt+4 go to its Optimized,
// Proxy, Optical flow and Render boxes from anywhere in the window, Space or
// Return presses one;
// Space on a row without a chosen control ticks its first check box; a ring
// shows the current row or control while the outline has the keyboard), and
// reports a click as a signal. A press on a control or a link never
// selects the row (one on the progress bar of a copy is a press on the row). Items the model marks as expanded (RowExpandedRole) are
// expanded again whenever rows arrive or the model is reset. A row whose
// name can be edited opens its name editor on Return, on F2 (from anywhere
// in the window), or on a click on the name of the row already selected
// (after the time of a double click, which it is not).
class LibraryOutlineView : public QTreeView {
    Q_OBJECT
public:
    explicit LibraryOutlineView(QWidget* parent = nullptr);

    LibraryCellDelegate* cellDelegate() const { return m_delegate; }
    OutlineHeaderView* outlineHeader() const { return m_header; }
    OverlayScrollBar* overlayScrollBar() const { return m_scroller; }

    void setProportionalBars(bool proportional);
    void setBiggestSize(uint64_t size);

    // Asked before a click on a disclosure, or an expand key, opens a row;
    // false refuses.
    void setExpansionGuard(std::function<bool(const QModelIndex&)> guard) { m_expansionGuard = std::move(guard); }
    // Asked before a row becomes part of the selection, whatever selects it
    // (a click, a key, a range, Select All, the program); false keeps it
    // out, and a plain click or key on it makes it the current row with
    // nothing selected.
    void setSelectionGuard(std::function<bool(const QModelIndex&)> guard) { m_selectionGuard = std::move(guard); }
    // Also gives the view the selection model that asks the guard.
    void setModel(QAbstractItemModel* model) override;

    // The control at a point of the viewport, and the option the row is drawn with.
    RowHit controlAt(const QPoint& pos) const;
    QStyleOptionViewItem rowOption(const QModelIndex& index) const;
    // The name editor open in the current row, if any.
    QWidget* nameEditor() const;
    // Presses a control as a click would.
    void activate(const QModelIndex& index, const RowHit& hit);
    // The control of the current row that the keyboard is on (none: the row itself).
    RowHit focusedControl() const { return m_focusIndex.isValid() && m_focusIndex == currentIndex() ? m_focus : RowHit {}; }
    // Makes the row the one chosen, as after a copy or a clean: the only row
    // selected (where it may be) and the keyboard's row, in view.
    void chooseRow(const QModelIndex& index);
    // While rows are selected, the keyboard's row is one of them: the first
    // selected row becomes it when it is none (after the program selected
    // other rows). What the window highlights and what F2 and the row
    // commands act on stay one. (The keyboard's row leaving the list is
    // followed alone: a selected row takes its place; a highlighted row that
    // leaves with nothing else selected takes it along.)
    void keepCurrentInSelection();
    // Takes the keyboard to the current row's box of that kind, as Alt and
    // its digit do from anywhere in the window; nothing happens without a
    // current row, and a row without such a box to tick says so.
    void goToBox(GeneratedMediaKind kind);

signals:
    // A check box was clicked; newState is what the click asks for (a ticked
    // box goes off, an unticked or mixed one goes on).
    void checkboxClicked(const QModelIndex& index, qy::GeneratedMediaKind kind, int newState);
    void openInFinalCutClicked(const QModelIndex& index);
    // The rectangles are in viewport coordinates, for placing popups.
    void externalMediaClicked(const QModelIndex& index, const QRect& rect);
    void exportsClicked(const QModelIndex& index, const QRect& rect);
    void commentsClicked(const QModelIndex& index, const QRect& rect);
    void barGraphClicked(const QModelIndex& index, const QRect& rect);
    void linkClicked(const QModelIndex& index, int run);
    void menuRequested(const QModelIndex& index, const QPoint& globalPos);
    // The pointer entered or left a control (popups open on hovering).
    void controlEntered(const QModelIndex& index, qy::RowControl control, const QRect& rect);
    void controlExited(const QModelIndex& index, qy::RowControl control);
    // The row under the pointer changed (invalid when it left the rows).
    void rowHovered(const QModelIndex& index);
    // The key of a box was pressed on a row that has no such box to tick now.
    void boxUnavailable(const QModelIndex& index, qy::GeneratedMediaKind kind);
    // Return or F2 asked to edit the name of a row whose name cannot be
    // edited now, for the window to say why.
    void nameEditRefused(const QModelIndex& index);

protected:
    bool viewportEvent(QEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override { }
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void reset() override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;

private:
    void setHover(const QModelIndex& index, const RowHit& hit);
    // Opens the name editor of the row if it can be edited.
    bool editName(const QModelIndex& index);
    // F2: the current row's name editor, or the reason it cannot open.
    void editCurrentName();
    void restoreExpansion(const QModelIndex& parent, int start, int end);
    void currentRowRemoved();
    void updateRow(const QModelIndex& index);
    bool moveKeyboardFocus(bool forward);
    // Puts the keyboard on a control of the row and tells screen readers.
    void setKeyboardControl(const QModelIndex& index, const RowHit& hit);

    LibraryCellDelegate* m_delegate;
    OutlineHeaderView* m_header;
    OverlayScrollBar* m_scroller;
    std::function<bool(const QModelIndex&)> m_expansionGuard;
    std::function<bool(const QModelIndex&)> m_selectionGuard;
    QPersistentModelIndex m_hoverIndex;
    RowHit m_hover;
    QPersistentModelIndex m_pressedIndex;
    RowHit m_pressed;
    QPersistentModelIndex m_focusIndex;
    RowHit m_focus;
    // A click on the selected row's name: its editor opens once no double
    // click followed.
    QPersistentModelIndex m_nameClickIndex;
    // Whether the keyboard's row is being removed, and selected or not.
    enum class CurrentLeaving { No, Selected, Unselected };
    CurrentLeaving m_currentLeaving = CurrentLeaving::No;
    bool m_nameClickArmed = false;
    QTimer m_nameEditTimer;
};

} // namespace qy
