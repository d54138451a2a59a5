/*
 * Turns mouse, keyboard and drag events into changes of the on, mixed and off marks of a list, and
 * shows those marks with fades, highlights and a drop line. Clicks, Space and marking drags go
 * through m_selection, whose reports apply() sends out as stateSet signals; the setters for the
 * owner's view only store and repaint. The list's own selection is separate and follows a press. A
 * press sets m_pressing, and the moves after it either extend the marks or start one row drag,
 * depending on the modifiers held at the press. Row numbers link all this state, so a change of
 * the model's rows resets it through rowsChanged().
 */
#include "ui/three_state_table_view.h"

#include "ui/three_state_accessibility.h"

#include <QAbstractItemDelegate>
#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace qy {

namespace {

// A window counts as soon as it or a widget at any depth below it accepts drops, because often
// only a list inside the window does.
bool takesDrops(const QWidget* window)
{
    if (window->acceptDrops())
        return true;
    const auto children = window->findChildren<QWidget*>();
    return std::any_of(children.begin(), children.end(), [](const QWidget* child) { return child->acceptDrops(); });
}

} // namespace

ThreeStateTableView::ThreeStateTableView(QWidget* parent) : QListView(parent)
{
    // A function static runs once per process, so the factory is installed with the first view and
    // not again for later ones.
    static const bool accessible = [] {
        QAccessible::installFactory(threeStateListAccessibleFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    // Without tracking, moves arrive only while a button is held, and the hovered row could not
    // follow the pointer.
    setMouseTracking(true);
    // The list's own selection holds at most one row, while the marks in m_selection may cover
    // many.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setAcceptDrops(true);
    setDragEnabled(false); // drags are started here, not by the list view
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, QColor(32, 32, 32)); // the list's dark ground below the rows
    setPalette(colours);
}

void ThreeStateTableView::setModel(QAbstractItemModel* newModel)
{
    // Done before the base call, after which model() already names the new model.
    if (model())
        disconnect(model(), nullptr, this, nullptr);
    QListView::setModel(newModel);
    if (newModel) {
        // These two signals have the same signature and fit in one loop; the two below differ and
        // are connected one by one.
        for (auto signal : { &QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved })
            connect(newModel, signal, this, &ThreeStateTableView::rowsChanged);
        connect(newModel, &QAbstractItemModel::modelReset, this, &ThreeStateTableView::rowsChanged);
        connect(newModel, &QAbstractItemModel::layoutChanged, this, &ThreeStateTableView::rowsChanged);
    }
    rowsChanged();
}

void ThreeStateTableView::rowsChanged()
{
    // Marks and fades name rows: the owner gives the marks again after a change.
    qDeleteAll(m_fades);
    // The animations are gone, so their pointers must leave the hash before
    // transitionalPercentage() looks a row up again.
    m_fades.clear();
    m_selection.setRowCount(model() ? model()->rowCount(rootIndex()) : 0);
    viewport()->update();
}

void ThreeStateTableView::setOnStateIndexes(const IndexSet& on, const IndexSet& mixed)
{
    m_selection.setStates(on, mixed);
    viewport()->update();
}

void ThreeStateTableView::setOnStateForIndexes(const IndexSet& on)
{
    m_selection.setOnState(on);
    viewport()->update();
}

void ThreeStateTableView::flashIndexesFromOnToOffState(const IndexSet& rows)
{
    for (qsizetype row : rows.toList()) {
        if (row >= m_selection.rowCount())
            continue;
        // A row flashed again during its fade starts over from full. Deleting the old animation
        // does not emit finished, and take() gives null for a row without a fade, which delete
        // accepts.
        delete m_fades.take(int(row));
        auto* fade = new QVariantAnimation(this);
        fade->setStartValue(1.0);
        fade->setEndValue(0.0);
        fade->setDuration(FadeMs);
        connect(fade, &QVariantAnimation::valueChanged, this, [this, row] { updateRow(int(row)); });
        // The entry is removed only if it still holds this animation, so a newer fade on the same
        // row is kept. deleteLater() is needed because the animation is still emitting its signal
        // here.
        connect(fade, &QVariantAnimation::finished, this, [this, row, fade] {
            if (m_fades.value(int(row)) == fade)
                m_fades.remove(int(row));
            fade->deleteLater();
            updateRow(int(row));
        });
        m_fades.insert(int(row), fade);
        fade->start();
    }
}

// Falls evenly from 1 to 0 over FadeMs, so about 0.5 after 125 ms. A row without a running fade
// gives 0.
double ThreeStateTableView::transitionalPercentage(int row) const
{
    const QVariantAnimation* fade = m_fades.value(row);
    return fade ? fade->currentValue().toDouble() : 0.0;
}

void ThreeStateTableView::selectAll() { apply(m_selection.selectAll()); }

void ThreeStateTableView::deselectAll() { apply(m_selection.deselectAll()); }

void ThreeStateTableView::setHighlightedRows(const IndexSet& rows)
{
    if (rows == m_highlighted)
        return;
    m_highlighted = rows;
    viewport()->update();
}

// update() only schedules painting, so what the owner sets while handling stateSet is already in
// place when the rows are drawn. The reports go out in the order given.
void ThreeStateTableView::apply(const ThreeStateSelection::Reports& reports)
{
    viewport()->update();
    for (const auto& report : reports)
        emit stateSet(report.state, report.rows);
}

void ThreeStateTableView::updateRow(int row)
{
    if (model())
        viewport()->update(visualRect(model()->index(row, 0, rootIndex())));
}

// The marks change and are reported first, then the list's own selection is moved to pressedRow(),
// which need not be the row passed in. With -1 there, the selection is cleared.
void ThreeStateTableView::pressRow(int row, Qt::KeyboardModifiers modifiers)
{
    apply(m_selection.press(row, modifiers));
    const qsizetype selected = m_selection.pressedRow();
    if (selected >= 0 && model())
        selectionModel()->setCurrentIndex(
            model()->index(int(selected), 0, rootIndex()), QItemSelectionModel::ClearAndSelect);
    else
        clearSelection();
}

void ThreeStateTableView::mousePressEvent(QMouseEvent* event)
{
    // Other buttons leave marks and selection alone; the context menu comes by its own event.
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    if (index.isValid()) {
        // Controls painted in the row (the scan button) take their clicks first.
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = visualRect(index);
        // When the delegate takes the press, no mark changes and m_pressing is not set, so the
        // moves that follow neither mark nor drag.
        if (itemDelegateForIndex(index)->editorEvent(event, model(), option, index))
            return;
    }
    setFocus(Qt::MouseFocusReason);
    pressRow(index.isValid() ? index.row() : -1, event->modifiers());
    // A press below the last row turns the marks off but leaves nothing to drag from.
    m_pressing = index.isValid();
    m_pressPosition = position;
    m_pressModifiers = event->modifiers();
}

void ThreeStateTableView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    setHover(position);
    if (!m_pressing || !(event->buttons() & Qt::LeftButton))
        return;
    // The modifiers of the press decide, not the current ones, so letting go of Ctrl halfway does
    // not turn marking into a row drag.
    if (m_pressModifiers & (Qt::ControlModifier | Qt::ShiftModifier)) {
        // Marking by dragging: the rows from the press to the pointer.
        const int count = int(m_selection.rowCount());
        // Looking up at the middle of the width keeps the row found when the pointer slips out
        // sideways. Where no row is found, the first or last row is taken.
        int row = indexAt(QPoint(viewport()->width() / 2, position.y())).row();
        if (row < 0)
            row = position.y() < 0 ? 0 : count - 1;
        const qsizetype origin = m_selection.dragOrigin();
        const qsizetype first = std::min<qsizetype>(origin, row);
        // The range is a first row and a count, in either direction: from origin 5 up to row 2 it
        // is first 2, count 5 - 2 + 1 = 4, so rows 2 to 5.
        apply(m_selection.dragOver(IndexSet(IndexRange { first, std::max<qsizetype>(origin, row) - first + 1 })));
        return;
    }
    if ((position - m_pressPosition).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared before dragRow(), which blocks until the drag ends, so one press starts at most
        // one drag.
        m_pressing = false;
        dragRow(int(m_selection.pressedRow()), m_pressPosition);
    }
}

// The base class is not called, so its clicked signal is not emitted; the work was done at the
// press.
void ThreeStateTableView::mouseReleaseEvent(QMouseEvent* event)
{
    m_pressing = false;
    event->accept();
}

void ThreeStateTableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The first click did the work; a second one must not undo it (a scan
    // started and at once cancelled) and rows are not edited.
    event->accept();
}

void ThreeStateTableView::leaveEvent(QEvent* event)
{
    setHover(std::nullopt);
    QListView::leaveEvent(event);
}

void ThreeStateTableView::setHover(const std::optional<QPoint>& pointer)
{
    const int before = m_hoveredRow;
    m_pointer = pointer;
    m_hoveredRow = pointer ? indexAt(*pointer).row() : -1;
    // Repainted even when the row stays the same, since m_pointer has moved within it. The signals
    // below go out only on a change of row, the exit before the entry.
    if (m_hoveredRow >= 0)
        updateRow(m_hoveredRow); // controls in the row follow the pointer
    if (m_hoveredRow == before)
        return;
    if (before >= 0) {
        updateRow(before);
        emit rowExited(before);
    }
    if (m_hoveredRow >= 0)
        emit rowEntered(m_hoveredRow);
}

void ThreeStateTableView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (event->key() == Qt::Key_Space && currentIndex().isValid()) {
        // Space toggles the mark of the focused row, as a Ctrl-click does.
        pressRow(currentIndex().row(), Qt::ControlModifier);
        return;
    }
    QListView::keyPressEvent(event);
}

void ThreeStateTableView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    // Accepted even where there is no row, so the request does not pass on to the parent widget.
    if (index.isValid())
        emit contextMenuRequested(index.row(), event->globalPos());
    event->accept();
}

void ThreeStateTableView::dragRow(int row, const QPoint& pressPosition)
{
    if (row < 0 || !model())
        return;
    const QModelIndex index = model()->index(row, 0, rootIndex());
    QMimeData* data = model()->mimeData({ index });
    // A model that gives no data for the row ends the drag here, before dragStarted is emitted.
    if (!data)
        return;
    emit dragStarted(row);
    const QRect rect = visualRect(index);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(viewport()->grab(rect));
    // Keeps the picture under the pointer where the row was gripped: a press at (40, 55) in a row
    // starting at (0, 48) gives (40, 7).
    drag->setHotSpot(pressPosition - rect.topLeft());
    const Qt::DropAction result = drag->exec(Qt::MoveAction);
    if (dragEndedOutsideWindows(result, QCursor::pos()))
        emit rowsDraggedOut({ row });
}

bool ThreeStateTableView::dragEndedOutsideWindows(Qt::DropAction result, const QPoint& globalPosition)
{
    if (result != Qt::IgnoreAction)
        return false; // taken by a list, here or elsewhere
    const auto windows = QApplication::topLevelWidgets();
    // Visible windows that accept no drops do not count, so a row let go over one of them is still
    // dragged out.
    return std::none_of(windows.begin(), windows.end(), [&](const QWidget* window) {
        return window->isVisible() && window->frameGeometry().contains(globalPosition) && takesDrops(window);
    });
}

int ThreeStateTableView::dropRowAt(const QPoint& position) const
{
    const QModelIndex index = indexAt(position);
    if (!index.isValid())
        return position.y() < 0 ? 0 : int(m_selection.rowCount());
    const QRect rect = visualRect(index);
    // For a row from 0 to 19, bottom is 19 and the limit 19 - 5 = 14, so 15 to 19 place after the
    // row and 0 to 14 before it.
    return position.y() > rect.bottom() - rect.height() / 4 ? index.row() + 1 : index.row();
}

// The place is not settled yet, so the model is asked with row -1; dropEvent() passes the real
// row.
bool ThreeStateTableView::acceptsDrag(const QDropEvent* event) const
{
    // Only rows dragged from this list are placed here; files go to the window.
    return event->source() == this && model()
        && model()->canDropMimeData(event->mimeData(), Qt::MoveAction, -1, 0, rootIndex());
}

void ThreeStateTableView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!acceptsDrag(event))
        return event->ignore();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void ThreeStateTableView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!acceptsDrag(event))
        return event->ignore();
    m_dropRow = dropRowAt(event->position().toPoint());
    viewport()->update();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void ThreeStateTableView::dragLeaveEvent(QDragLeaveEvent* event)
{
    m_dropRow = -1;
    viewport()->update();
    event->accept();
}

void ThreeStateTableView::dropEvent(QDropEvent* event)
{
    const int row = dropRowAt(event->position().toPoint());
    // The line is removed first, so it goes away even when the drop is refused. Nothing in this
    // view takes the row from its old place after a move; that is left to the model's
    // dropMimeData().
    m_dropRow = -1;
    viewport()->update();
    if (!acceptsDrag(event) || !model()->dropMimeData(event->mimeData(), Qt::MoveAction, row, 0, rootIndex()))
        return event->ignore();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void ThreeStateTableView::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    if (m_dropRow < 0 || !model())
        return;
    // Where the dragged rows will go: a line between two rows.
    const int count = model()->rowCount(rootIndex());
    int y = 0;
    if (m_dropRow < count)
        y = visualRect(model()->index(m_dropRow, 0, rootIndex())).top();
    else if (count > 0)
        y = visualRect(model()->index(count - 1, 0, rootIndex())).bottom() + 1;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor blue(92, 114, 255);
    painter.setPen(QPen(blue, 2));
    painter.drawLine(QPointF(10, y), QPointF(viewport()->width() - 4, y));
    painter.setBrush(viewport()->palette().base());
    // The ring spans x 4 to 10 and meets the line where it starts; its ground-coloured fill hides
    // what lies behind.
    painter.drawEllipse(QPointF(7, y), 3, 3);
}

} // namespace qy
