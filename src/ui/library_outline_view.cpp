#include "ui/library_outline_view.h"

#include "model/row_state.h"
#include "platform/keyboard_focus.h"
#include "ui/outline_accessibility.h"
#include "ui/row_background.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QToolTip>

#include <algorithm>
#include <utility>

namespace qy {

namespace {

const QColor kBackground(32, 32, 32);

} // namespace

LibraryOutlineView::LibraryOutlineView(QWidget* parent)
    : QTreeView(parent)
    , m_delegate(new LibraryCellDelegate(this))
    , m_header(new OutlineHeaderView(this))
    , m_scroller(nullptr)
{
    static const bool accessible = [] {
        QAccessible::installFactory(outlineAccessibleFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    // The boxes are reached from anywhere in the window: the keys are never
    // typed into a field.
    for (const GeneratedMediaKind kind : kBoxOrder) {
        if (kind == GeneratedMediaKind::Shared)
            continue; // the outline has no Shared column
        auto* shortcut = new QShortcut(boxKey(kind), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, kind] { goToBox(kind); });
    }
    setHeader(m_header);
    setItemDelegate(m_delegate);
    setIndentation(0);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setMouseTracking(true);
    setExpandsOnDoubleClick(false);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows take the whole width; a thin scroll bar lies over them.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroller = new OverlayScrollBar(verticalScrollBar(), this);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A one-pixel black line along the inside of the outline's edge.
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Base, kBackground);
    palette.setColor(QPalette::Window, kBackground);
    setPalette(palette);
    viewport()->setAutoFillBackground(true);
    viewport()->setPalette(palette);
    connect(m_delegate, &LibraryCellDelegate::animationFrame, viewport(), qOverload<>(&QWidget::update));
    // Editing starts from the keys and the click handled here, never from a
    // double click (which opens the library). F2 is a command of the window:
    // it edits the current row's name wherever the keyboard is.
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    auto* rename = new QShortcut(QKeySequence(Qt::Key_F2), this);
    rename->setContext(Qt::WindowShortcut);
    connect(rename, &QShortcut::activated, this, &LibraryOutlineView::editCurrentName);
    m_nameEditTimer.setSingleShot(true);
    connect(&m_nameEditTimer, &QTimer::timeout, this, [this] {
        if (m_nameClickIndex.isValid() && m_nameClickIndex == currentIndex())
            editName(m_nameClickIndex);
        m_nameClickIndex = QPersistentModelIndex();
    });
}

bool LibraryOutlineView::editName(const QModelIndex& index)
{
    if (!index.isValid() || state() == EditingState || !(model()->flags(index) & Qt::ItemIsEditable))
        return false;
    return edit(index, AllEditTriggers, nullptr);
}

QWidget* LibraryOutlineView::nameEditor() const
{
    return state() == EditingState ? indexWidget(currentIndex()) : nullptr;
}

void LibraryOutlineView::editCurrentName()
{
    const QModelIndex index = currentIndex();
    if (!index.isValid() || state() == EditingState)
        return;
    if (!editName(index))
        emit nameEditRefused(index);
}

void LibraryOutlineView::setProportionalBars(bool proportional)
{
    m_delegate->setProportionalBars(proportional);
    m_header->setProportionalBars(proportional);
    viewport()->update();
}

void LibraryOutlineView::setBiggestSize(uint64_t size)
{
    m_delegate->setBiggestSize(size);
    viewport()->update();
}

QStyleOptionViewItem LibraryOutlineView::rowOption(const QModelIndex& index) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QRect visual = visualRect(index);
    option.rect = QRect(0, visual.top(), viewport()->width(), visual.height());
    if (model() && model()->hasChildren(index))
        option.state |= QStyle::State_Children;
    if (isExpanded(index))
        option.state |= QStyle::State_Open;
    if (selectionModel() && selectionModel()->isSelected(index))
        option.state |= QStyle::State_Selected;
    return option;
}

RowHit LibraryOutlineView::controlAt(const QPoint& pos) const
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid())
        return {};
    return m_delegate->hitTest(rowOption(index), index, pos);
}

void LibraryOutlineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem cellOption = option;
    cellOption.rect = QRect(0, option.rect.top(), viewport()->width(), option.rect.height());
    if (model()->hasChildren(index))
        cellOption.state |= QStyle::State_Children;
    if (isExpanded(index))
        cellOption.state |= QStyle::State_Open;
    RowLook look;
    look.groupType = static_cast<RowGroupType>(index.data(RowGroupTypeRole).toInt());
    look.selected = selectionModel() && selectionModel()->isSelected(index);
    look.highlighted = index.data(RowHighlightedRole).toBool() || (m_hoverIndex.isValid() && m_hoverIndex == index);
    look.progress = index.data(RowProgressRole).isValid();
    paintRowBackground(*painter, cellOption.rect, look);
    // The keyboard's place is drawn only while the outline has it: a ring
    // around the chosen control of the current row, or around the row itself.
    const bool focusShown = platform::showsFocusMark(this);
    m_delegate->setKeyboardFocus(focusShown ? QModelIndex(m_focusIndex) : QModelIndex(), m_focus);
    m_delegate->paint(painter, cellOption, index);
    if (focusShown && index == currentIndex() && focusedControl().control == RowControl::None) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(platform::focusMarkColour(), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(cellOption.rect).adjusted(2, 1, -2, -1), 4, 4);
        painter->restore();
    }
}

bool LibraryOutlineView::viewportEvent(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QTreeView::viewportEvent(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    const QString text = index.isValid() ? m_delegate->toolTip(rowOption(index), index, help->pos()) : QString();
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), text, viewport());
    return true;
}

void LibraryOutlineView::updateRow(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const QRect visual = visualRect(index);
    viewport()->update(QRect(0, visual.top(), viewport()->width(), visual.height()));
}

void LibraryOutlineView::setHover(const QModelIndex& index, const RowHit& hit)
{
    const bool sameRow = index == m_hoverIndex;
    if (sameRow && hit == m_hover)
        return;
    const QPersistentModelIndex previousIndex = m_hoverIndex;
    const RowHit previous = m_hover;
    m_hoverIndex = index;
    m_hover = hit;
    m_delegate->setHover(index, hit);
    updateRow(previousIndex);
    updateRow(index);
    if (previous.control != RowControl::None && previousIndex.isValid())
        emit controlExited(previousIndex, previous.control);
    if (hit.control != RowControl::None)
        emit controlEntered(index, hit.control, hit.rect);
    if (!sameRow)
        emit rowHovered(index);
    const bool pointing = hit.isPressable();
    viewport()->setCursor(pointing ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void LibraryOutlineView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    setHover(index, index.isValid() ? m_delegate->hitTest(rowOption(index), index, pos) : RowHit {});
    if (m_pressedIndex.isValid())
        return; // a press on a control does not drag a selection
    QTreeView::mouseMoveEvent(event);
}

void LibraryOutlineView::leaveEvent(QEvent* event)
{
    setHover(QModelIndex(), {});
    QTreeView::leaveEvent(event);
}

void LibraryOutlineView::scrollContentsBy(int dx, int dy)
{
    QTreeView::scrollContentsBy(dx, dy);
    // Rows moved under a still pointer: find what it is over now.
    const QPoint pos = viewport()->mapFromGlobal(QCursor::pos());
    if (!viewport()->rect().contains(pos)) {
        setHover(QModelIndex(), {});
        return;
    }
    const QModelIndex index = indexAt(pos);
    setHover(index, index.isValid() ? m_delegate->hitTest(rowOption(index), index, pos) : RowHit {});
}

void LibraryOutlineView::resizeEvent(QResizeEvent* event)
{
    QTreeView::resizeEvent(event);
    m_scroller->place(contentsRect(), m_header->isHidden() ? 0 : m_header->height());
}

void LibraryOutlineView::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    const RowHit hit = index.isValid() ? m_delegate->hitTest(rowOption(index), index, pos) : RowHit {};
    if (event->button() == Qt::LeftButton && hit.isPressable()) {
        m_pressedIndex = index;
        m_pressed = hit;
        m_delegate->setPressed(index, hit);
        updateRow(index);
        event->accept();
        return;
    }
    // (The progress bar of a copy lies over the whole row: a press on it is
    // a press on the row, which it chooses.)
    if (hit.control == RowControl::BarGraph && event->button() == Qt::LeftButton)
        emit barGraphClicked(index, hit.rect);
    // A plain click on the name of the one row already selected asks for its editor.
    m_nameEditTimer.stop();
    m_nameClickArmed = event->button() == Qt::LeftButton && event->modifiers() == Qt::NoModifier
        && index.isValid() && index == currentIndex() && selectionModel()->isRowSelected(index.row(), index.parent())
        && selectionModel()->selectedRows().size() == 1 && m_delegate->nameRect(rowOption(index), index).contains(pos);
    m_nameClickIndex = m_nameClickArmed ? QPersistentModelIndex(index) : QPersistentModelIndex();
    QTreeView::mousePressEvent(event);
    // A Ctrl- or Shift-click makes the row the keyboard's among several
    // highlighted ones: only its ring tells which one that is.
    if (index.isValid() && index == currentIndex()
        && (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)))
        platform::keyboardMovedTo(this);
}

void LibraryOutlineView::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_nameEditTimer.stop();
    m_nameClickArmed = false;
    const QPoint pos = event->position().toPoint();
    if (controlAt(pos).control != RowControl::None) {
        // A quick second click on a control is a second click, not a double click.
        mousePressEvent(event);
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void LibraryOutlineView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressedIndex.isValid()) {
        const bool armed = std::exchange(m_nameClickArmed, false);
        QTreeView::mouseReleaseEvent(event);
        if (armed && m_nameClickIndex.isValid() && indexAt(event->position().toPoint()) == m_nameClickIndex)
            m_nameEditTimer.start(QApplication::doubleClickInterval());
        return;
    }
    const QModelIndex index = m_pressedIndex;
    const RowHit pressed = m_pressed;
    m_pressedIndex = QPersistentModelIndex();
    m_pressed = {};
    m_delegate->setPressed(QModelIndex(), {});
    updateRow(index);
    event->accept();
    // Only a release over the control that was pressed presses it.
    const QPoint pos = event->position().toPoint();
    if (indexAt(pos) == index && m_delegate->hitTest(rowOption(index), index, pos) == pressed)
        activate(index, pressed);
}

void LibraryOutlineView::activate(const QModelIndex& index, const RowHit& hit)
{
    const RowState* row = LibraryCellDelegate::rowState(index);
    if (!row)
        return;
    switch (hit.control) {
    case RowControl::Disclosure:
        if (isExpanded(index))
            collapse(index);
        else if (!m_expansionGuard || m_expansionGuard(index))
            expand(index);
        break;
    case RowControl::Checkbox: {
        const RowState::Checkbox& box = row->checkboxes[hit.kind];
        if (box.visible && box.enabled)
            emit checkboxClicked(index, hit.kind, box.state == 1 ? 0 : 1);
        break;
    }
    case RowControl::OpenInFinalCut: emit openInFinalCutClicked(index); break;
    case RowControl::ExternalMedia: emit externalMediaClicked(index, hit.rect); break;
    case RowControl::Exports: emit exportsClicked(index, hit.rect); break;
    case RowControl::Comments: emit commentsClicked(index, hit.rect); break;
    case RowControl::Link: emit linkClicked(index, hit.run); break;
    case RowControl::Menu:
        if (row->menuEnabled)
            emit menuRequested(index, viewport()->mapToGlobal(hit.rect.bottomLeft()));
        break;
    case RowControl::BarGraph: emit barGraphClicked(index, hit.rect); break;
    case RowControl::Progress:
    case RowControl::None: break;
    }
}

void LibraryOutlineView::contextMenuEvent(QContextMenuEvent* event)
{
    // A menu only over a row, never over the empty space below the last one.
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid()) {
        event->accept();
        return;
    }
    const RowState* row = LibraryCellDelegate::rowState(index);
    if (row && row->menuEnabled)
        emit menuRequested(index, event->globalPos());
    event->accept();
}

void LibraryOutlineView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeView::currentChanged(current, previous);
    if (m_focusIndex.isValid() && m_focusIndex != current) {
        updateRow(m_focusIndex);
        m_focusIndex = QPersistentModelIndex();
        m_focus = {};
        m_delegate->setKeyboardFocus(QModelIndex(), {});
    }
}

void LibraryOutlineView::focusInEvent(QFocusEvent* event)
{
    QTreeView::focusInEvent(event);
    // Shift+Tab from the control after the outline comes back to the current
    // row's last control, the stop Tab left the outline from.
    const QModelIndex current = currentIndex();
    if (event->reason() == Qt::BacktabFocusReason && current.isValid()) {
        const std::vector<RowHit> controls = m_delegate->pressableControls(rowOption(current), current);
        if (!controls.empty())
            setKeyboardControl(current, controls.back());
    }
    updateRow(current);
    // After the toolkit's own notice of the outline, so that readers end on
    // the row or the control the keyboard is on.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (hasFocus())
                announceKeyboardPlace(this);
        },
        Qt::QueuedConnection);
}

void LibraryOutlineView::focusOutEvent(QFocusEvent* event)
{
    QTreeView::focusOutEvent(event);
    updateRow(currentIndex());
}

void LibraryOutlineView::setKeyboardControl(const QModelIndex& index, const RowHit& hit)
{
    m_focusIndex = index;
    m_focus = hit;
    m_delegate->setKeyboardFocus(index, hit);
    updateRow(index);
    if (hasFocus())
        announceKeyboardPlace(this);
}

void LibraryOutlineView::goToBox(GeneratedMediaKind kind)
{
    const QModelIndex index = currentIndex();
    if (!index.isValid())
        return;
    for (const RowHit& hit : m_delegate->pressableControls(rowOption(index), index)) {
        if (hit.control == RowControl::Checkbox && hit.kind == kind) {
            scrollTo(index);
            setKeyboardControl(index, hit);
            setFocus(Qt::ShortcutFocusReason);
            platform::keyboardMovedTo(this);
            return;
        }
    }
    emit boxUnavailable(index, kind);
}

bool LibraryOutlineView::moveKeyboardFocus(bool forward)
{
    const QModelIndex index = currentIndex();
    if (!index.isValid())
        return false;
    const std::vector<RowHit> controls = m_delegate->pressableControls(rowOption(index), index);
    if (controls.empty())
        return false;
    // The row itself (-1) stands before its controls: Tab goes from the row
    // through its controls and on, Shift+Tab the same stops backwards.
    int position = -1;
    if (m_focusIndex == index) {
        const auto found = std::find(controls.begin(), controls.end(), m_focus);
        if (found != controls.end())
            position = static_cast<int>(found - controls.begin());
    }
    const int next = position + (forward ? 1 : -1);
    if (next >= 0 && next < static_cast<int>(controls.size())) {
        setKeyboardControl(index, controls[static_cast<size_t>(next)]);
        return true;
    }
    // Past the last control, or before the row, the keyboard leaves the
    // outline; back from the first control it is on the row again.
    m_focusIndex = QPersistentModelIndex();
    m_focus = {};
    m_delegate->setKeyboardFocus(QModelIndex(), {});
    updateRow(index);
    const bool onTheRow = next == -1;
    if (onTheRow && hasFocus())
        announceKeyboardPlace(this);
    return onTheRow;
}

bool LibraryOutlineView::focusNextPrevChild(bool next)
{
    // Tab walks the current row's controls before it leaves the outline; a
    // Tab from a control of the header passes on at once.
    const QWidget* from = QApplication::focusWidget();
    const bool fromHeader = from && from != this && isAncestorOf(from);
    if (!fromHeader && moveKeyboardFocus(next)) {
        // The keyboard moved within the outline, the focus staying: its ring
        // shows, even where a click gave the outline the focus.
        platform::keyboardMovedTo(this);
        return true;
    }
    return QTreeView::focusNextPrevChild(next);
}

void LibraryOutlineView::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex index = currentIndex();
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A key the row's open name editor let pass up here was typed into
        // it: it presses none of the row's controls.
        if (!index.isValid() || state() == EditingState)
            break;
        if (m_focusIndex.isValid() && m_focusIndex == index) {
            // The control is found again: the row may have changed meanwhile.
            for (const RowHit& hit : m_delegate->pressableControls(rowOption(index), index)) {
                if (hit == m_focus) {
                    activate(index, hit);
                    break;
                }
            }
            event->accept();
            return;
        }
        // Return on a row (not typed into its open editor) edits its name.
        if (event->key() != Qt::Key_Space && hasFocus()) {
            if (editName(index)) {
                event->accept();
                return;
            }
            emit nameEditRefused(index);
        }
        if (event->key() == Qt::Key_Space) {
            for (const RowHit& hit : m_delegate->pressableControls(rowOption(index), index)) {
                if (hit.control == RowControl::Checkbox) {
                    setKeyboardControl(index, hit);
                    activate(index, hit);
                    break;
                }
            }
            event->accept();
            return;
        }
        break;
    case Qt::Key_F2:
        // (Reaches here only while the window is not the active one.)
        editCurrentName();
        event->accept();
        return;
    case Qt::Key_Right:
    case Qt::Key_Plus:
    case Qt::Key_Asterisk:
        // The keys that open a row ask first, as a click on its disclosure does.
        if (index.isValid() && !isExpanded(index) && m_expansionGuard && !m_expansionGuard(index)) {
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QTreeView::keyPressEvent(event);
}

namespace {

// A selection model that leaves out the rows its guard refuses, from every
// selection asked of it.
class GuardedSelectionModel : public QItemSelectionModel {
public:
    GuardedSelectionModel(QAbstractItemModel* model, std::function<bool(const QModelIndex&)> allowed, QObject* parent)
        : QItemSelectionModel(model, parent)
        , m_allowed(std::move(allowed))
    {
    }

    using QItemSelectionModel::select;
    void select(const QItemSelection& selection, SelectionFlags command) override
    {
        if (!(command & (Select | Toggle)))
            return QItemSelectionModel::select(selection, command);
        QItemSelection kept;
        for (const QItemSelectionRange& range : selection) {
            const QModelIndex parent = range.parent();
            int start = range.top();
            for (int row = range.top(); row <= range.bottom() + 1; ++row) {
                if (row <= range.bottom() && m_allowed(model()->index(row, 0, parent)))
                    continue;
                if (row > start)
                    kept.append(QItemSelectionRange(model()->index(start, range.left(), parent),
                                                    model()->index(row - 1, range.right(), parent)));
                start = row + 1;
            }
        }
        QItemSelectionModel::select(kept, command);
    }

private:
    std::function<bool(const QModelIndex&)> m_allowed;
};

} // namespace

void LibraryOutlineView::setModel(QAbstractItemModel* model)
{
    QTreeView::setModel(model);
    if (!model)
        return;
    QItemSelectionModel* made = selectionModel();
    setSelectionModel(new GuardedSelectionModel(
        model, [this](const QModelIndex& index) { return !m_selectionGuard || m_selectionGuard(index); }, this));
    delete made;
    // (After the view and the selection have let the rows go.)
    connect(model, &QAbstractItemModel::rowsRemoved, this, &LibraryOutlineView::currentRowRemoved);
}

void LibraryOutlineView::chooseRow(const QModelIndex& index)
{
    if (!index.isValid() || !selectionModel())
        return;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

void LibraryOutlineView::keepCurrentInSelection()
{
    QItemSelectionModel* selection = selectionModel();
    const QModelIndexList rows = selection ? selection->selectedRows() : QModelIndexList();
    if (rows.isEmpty())
        return;
    const QModelIndex current = currentIndex();
    if (current.isValid() && selection->isRowSelected(current.row(), current.parent()))
        return;
    // The first in the order shown; rows inside a closed one come last.
    const auto first
        = std::min_element(rows.begin(), rows.end(), [this](const QModelIndex& a, const QModelIndex& b) {
              const QRect ra = visualRect(a);
              const QRect rb = visualRect(b);
              if (ra.isValid() != rb.isValid())
                  return ra.isValid();
              return ra.top() < rb.top();
          });
    selection->setCurrentIndex(*first, QItemSelectionModel::NoUpdate);
}

void LibraryOutlineView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    // Whether the current row, or the row it lies in, goes, and selected or not.
    const QModelIndex current = currentIndex();
    for (QModelIndex index = current; index.isValid(); index = index.parent()) {
        if (index.parent() == parent && index.row() >= start && index.row() <= end) {
            m_currentLeaving = selectionModel()->isRowSelected(current.row(), current.parent())
                ? CurrentLeaving::Selected
                : CurrentLeaving::Unselected;
            break;
        }
    }
    QTreeView::rowsAboutToBeRemoved(parent, start, end);
}

void LibraryOutlineView::currentRowRemoved()
{
    const CurrentLeaving left = std::exchange(m_currentLeaving, CurrentLeaving::No);
    if (left == CurrentLeaving::No)
        return;
    // The view put the keyboard's row on a neighbour: one of the rows still
    // selected takes it instead, or, the highlighted row gone alone, none.
    if (selectionModel()->hasSelection())
        keepCurrentInSelection();
    else if (left == CurrentLeaving::Selected)
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

QItemSelectionModel::SelectionFlags LibraryOutlineView::selectionCommand(const QModelIndex& index,
                                                                          const QEvent* event) const
{
    const QItemSelectionModel::SelectionFlags command = QTreeView::selectionCommand(index, event);
    // A row kept out of selections is no place to select from; a range
    // (Shift) that reaches it goes on past it, the selection model leaving
    // the row itself out. A plain click or key on it makes it the one row
    // chosen, selected or not: the rows chosen before are let go, so that
    // no command meant for it acts on them.
    if (index.isValid() && m_selectionGuard && !m_selectionGuard(index) && !command.testFlag(QItemSelectionModel::Current))
        return command.testFlag(QItemSelectionModel::Clear) ? QItemSelectionModel::Clear : QItemSelectionModel::NoUpdate;
    return command;
}

void LibraryOutlineView::restoreExpansion(const QModelIndex& parent, int start, int end)
{
    if (!model())
        return;
    // Top-down: an expanded item's children arrive with it and are met in turn.
    for (int row = start; row <= end; ++row) {
        const QModelIndex index = model()->index(row, 0, parent);
        if (!index.data(RowExpandedRole).toBool())
            continue;
        if (!isExpanded(index))
            expand(index);
        const int children = model()->rowCount(index);
        if (children > 0)
            restoreExpansion(index, 0, children - 1);
    }
}

void LibraryOutlineView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QTreeView::rowsInserted(parent, start, end);
    restoreExpansion(parent, start, end);
}

void LibraryOutlineView::reset()
{
    m_hoverIndex = QPersistentModelIndex();
    m_hover = {};
    m_pressedIndex = QPersistentModelIndex();
    m_pressed = {};
    m_focusIndex = QPersistentModelIndex();
    m_focus = {};
    m_delegate->setHover(QModelIndex(), {});
    m_delegate->setPressed(QModelIndex(), {});
    m_delegate->setKeyboardFocus(QModelIndex(), {});
    QTreeView::reset();
    if (model() && model()->rowCount() > 0)
        restoreExpansion(QModelIndex(), 0, model()->rowCount() - 1);
}

} // namespace qy
