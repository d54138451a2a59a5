/*
 * Draws the rows of the sources list and answers clicks and tooltips on their parts. The static
 * rect functions are the shared geometry: painting, clicks and tips work from the same rectangles,
 * so a part reacts where it is drawn. The row's data arrives through the model as a pointer to a
 * SourceRowState, its mark and hover from the ThreeStateTableView. Clicks leave that state alone
 * and are only emitted as signals. Painting a turning scan button keeps a timer running, whose
 * repaints paint the button again.
 */
#include "ui/source_cell_delegate.h"

#include "platform/keyboard_focus.h"
#include "ui/bar_graph.h"
#include "ui/named_images.h"
#include "ui/scan_button.h"
#include "ui/source_row_state.h"
#include "ui/three_state_table_view.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace qy {

namespace {

const QColor kBackground(32, 32, 32);
// The colours with an alpha are laid over kBackground, which therefore has to be filled first.
const QColor kHover(55, 55, 55, int(0.35 * 255));
const QColor kOn(80, 99, 242, int(0.46 * 255));
const QColor kOnHighlighted(92, 114, 255, int(0.46 * 255));
const QColor kName(191, 191, 191);
const QColor kSecond(140, 140, 140);
// Dimmed texts of an inaccessible source: near-white, mostly transparent.
const QColor kDimmed(235, 235, 235, int(0.35 * 255));

constexpr int kMargin = 10;
constexpr int kCheckSide = 14;
constexpr int kIconSide = 32;
constexpr int kScanSide = 18;

// A pictogram set on the source wins over its kind, and a folder is also the fallback for the
// kind.
QIcon sourceIcon(const SourceRowState& state)
{
    if (!state.pictogram.isEmpty())
        return namedImage(state.pictogram);
    switch (state.icon) {
    case SourceRowState::Icon::Drive:
        return namedImage(QStringLiteral("source-volume"));
    case SourceRowState::Icon::NetworkDrive:
        return namedImage(QStringLiteral("source-network-volume"));
    case SourceRowState::Icon::Folder:
        break;
    }
    return namedImage(QStringLiteral("source-folder"));
}

// The texts of a row as drawn: the name above the bar, the info at the left
// of the second line and the gain at its right, each cut short with an
// ellipsis where it does not fit (the name in its middle, so that both ends
// of a long folder name stay).
struct SourceTexts {
    QFont nameFont;
    QFont smallFont;
    QRect nameRect;
    QRect infoRect;
    QRect gainRect;
    QString name;
    QString info;
    QString gain;

    // Gives the gain its room first and the info what is left. With a line from x 68 to 264 (197
    // wide) and a gain 40 wide, the gain starts at 264 + 1 - 40 = 225 and the info gets 197 - 48 =
    // 149, ending at 216, which leaves 8 pixels between them. Painting and tooltips both call
    // this, so they agree on what was cut short.
    static SourceTexts of(const SourceRowState& state, const QRect& row, const QFont& font)
    {
        SourceTexts texts;
        texts.nameFont = font;
        texts.nameFont.setPixelSize(13);
        texts.nameFont.setBold(true);
        texts.smallFont = font;
        texts.smallFont.setPixelSize(11);
        const QRect bar = SourceCellDelegate::barGraphRect(row);
        texts.nameRect = QRect(bar.left(), row.top() + 6, bar.width(), 17);
        texts.name = QFontMetrics(texts.nameFont).elidedText(state.name, Qt::ElideMiddle, texts.nameRect.width());

        const QFontMetrics small(texts.smallFont);
        const QRect line(bar.left(), row.top() + 23, bar.width(), 15);
        texts.gain = small.elidedText(state.gain, Qt::ElideRight, line.width());
        const int gainWidth = texts.gain.isEmpty() ? 0 : small.horizontalAdvance(texts.gain);
        texts.gainRect = line;
        texts.gainRect.setLeft(line.right() + 1 - gainWidth);
        texts.infoRect = line;
        texts.infoRect.setWidth(std::max(0, line.width() - (gainWidth > 0 ? gainWidth + 8 : 0)));
        texts.info = small.elidedText(state.info, Qt::ElideRight, texts.infoRect.width());
        return texts;
    }
};

// Null when the model has no such state for the index; callers test for it.
const SourceRowState* rowState(const QModelIndex& index)
{
    return index.data(SourceRowStateRole).value<const SourceRowState*>();
}

} // namespace

SourceCellDelegate::SourceCellDelegate(QObject* parent) : QStyledItemDelegate(parent)
{
    m_clock.start();
    m_turnTimer.setInterval(33);
    connect(&m_turnTimer, &QTimer::timeout, this, [this] {
        // Repainting leads through paintCell to keepTurning, which renews m_lastTurningPaint while
        // a button still turns.
        if (m_viewport)
            m_viewport->update();
        // No turning row painted for a while (scan over, row scrolled away): rest.
        if (!m_viewport || m_clock.elapsed() - m_lastTurningPaint > 500)
            m_turnTimer.stop();
    });
}

QSize SourceCellDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The narrowest row that holds its pictures with a bar between them. The
    // list stretches its rows to its own width, so that they follow it when
    // it narrows (as the pane slides) and clicks and tips find what is drawn.
    const QRect row(0, 0, 0, RowHeight);
    // A row of width 0 has its right edge at -1, so the button starts at -28 and its column is 28
    // wide. With the icon ending at 59 the hint is 60 + 28 + 17 = 105, which leaves a bar 2 pixels
    // wide.
    const int scanColumn = row.right() + 1 - scanButtonRect(row).left();
    return { iconRect(row).right() + 1 + scanColumn + 17, RowHeight };
}

QRect SourceCellDelegate::scanButtonRect(const QRect& rect)
{
    return { rect.right() - kMargin - kScanSide + 1, rect.top() + 9, kScanSide, kScanSide };
}

QRect SourceCellDelegate::checkBoxRect(const QRect& rect)
{
    // Centred on the height of the icon: 8 + (32 - 14) / 2 puts the box 17 below the row's top.
    return { rect.left() + 8, rect.top() + 8 + (kIconSide - kCheckSide) / 2, kCheckSide, kCheckSide };
}

QRect SourceCellDelegate::iconRect(const QRect& rect)
{
    return { checkBoxRect(rect).right() + 7, rect.top() + 8, kIconSide, kIconSide };
}

// In a row 300 wide starting at 0, the icon ends at 59 and the scan button starts at 272, so the
// bar runs from 68 to 264, 197 wide. In a row too narrow for it the width is held at 0. The texts
// take their left edge and width from here too.
QRect SourceCellDelegate::barGraphRect(const QRect& rect)
{
    // The scan button's column stays free on every row, so the bars line up.
    const int left = iconRect(rect).right() + 9;
    const int right = scanButtonRect(rect).left() - 8;
    return { left, rect.top() + 38, std::max(0, right - left + 1), 12 };
}

void SourceCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The background covers the whole row, so it goes first, and the focus mark last, on top of
    // the cell.
    paintBackground(*painter, option, index.row());
    if (const SourceRowState* state = rowState(index))
        paintCell(*painter, option, *state);
    // The current row of the list that has the keyboard.
    if ((option.state & QStyle::State_HasFocus) && platform::showsFocusMark(option.widget)) {
        painter->setPen(QPen(platform::focusMarkColour(), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option.rect).adjusted(2, 2, -2, -2), 4, 4);
    }
    painter->restore();
}

void SourceCellDelegate::paintBackground(QPainter& painter, const QStyleOptionViewItem& option, int row) const
{
    const QRect rect = option.rect;
    painter.fillRect(rect, kBackground);
    const auto* view = qobject_cast<const ThreeStateTableView*>(option.widget);
    // In any other kind of view there is no mark or hover to ask for, and the plain background
    // stays.
    if (!view)
        return;
    const bool highlighted = view->isRowHighlighted(row);
    switch (view->stateForRow(row)) {
    case -1: {
        if (highlighted)
            painter.fillRect(rect, kHover);
        // Diagonal stripes 10 apart over the whole row.
        painter.save();
        // The stripes start 10 above the row and end 10 below it; the clip keeps them out of the
        // neighbouring rows.
        painter.setClipRect(rect);
        painter.setPen(QPen(kOn, 5.0));
        // Each line slants 25.5 to the left on its way down, so the loop runs on past the right
        // edge to fill the lower right corner. In a row 300 wide starting at 0, c goes from 10 to
        // 330, and the last line ends at x 304.5.
        for (double c = rect.left() + 10; rect.left() + rect.width() + 35 > c; c += 10)
            painter.drawLine(QPointF(c, rect.top() - 10), QPointF(c - 25.5, rect.bottom() + 10));
        painter.restore();
        break;
    }
    case 0:
        if (highlighted) {
            painter.fillRect(rect, kHover);
        } else if (const double fade = view->transitionalPercentage(row); fade > 0) {
            QColor colour = kOn;
            colour.setAlphaF(float(fade));
            painter.fillRect(rect, colour);
        }
        break;
    default:
        painter.fillRect(rect, highlighted ? kOnHighlighted : kOn);
        break;
    }
}

void SourceCellDelegate::paintCell(
    QPainter& painter, const QStyleOptionViewItem& option, const SourceRowState& state) const
{
    const QRect rect = option.rect;
    QStyleOptionButton check;
    check.rect = checkBoxRect(rect);
    // The box shows whether the source is active, which is separate from the row's mark in the
    // background.
    check.state = QStyle::State_Enabled | (state.active ? QStyle::State_On : QStyle::State_Off);
    // A dark box whatever the list's palette, like the rest of the row.
    check.palette = option.palette;
    check.palette.setColor(QPalette::Base, QColor(46, 46, 46));
    check.palette.setColor(QPalette::Window, kBackground);
    check.palette.setColor(QPalette::Text, kName);
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, &painter, option.widget);

    painter.save();
    // The picture fades by iconAccessible, the texts and the bar by accessible, so the two can
    // differ.
    painter.setOpacity(state.iconAccessible ? 1.0 : 0.5);
    sourceIcon(state).paint(&painter, iconRect(rect));
    painter.restore();

    const SourceTexts texts = SourceTexts::of(state, rect, option.font);
    painter.setFont(texts.nameFont);
    painter.setPen(state.accessible ? kName : kDimmed);
    painter.drawText(texts.nameRect, Qt::AlignLeft | Qt::AlignVCenter, texts.name);
    painter.setFont(texts.smallFont);
    // Drawn with the pen of the name, brighter than the info beside it.
    painter.drawText(texts.gainRect, Qt::AlignRight | Qt::AlignVCenter, texts.gain);
    painter.setPen(state.accessible ? kSecond : kDimmed);
    painter.drawText(texts.infoRect, Qt::AlignLeft | Qt::AlignVCenter, texts.info);

    // Each source's bar at its full length: the sources are not compared.
    paintBarGraph(painter, QRectF(barGraphRect(rect)), BarGraphFrame::of(state.barGraph, 0, false), state.accessible);

    if (!state.showsScanButton)
        return;
    const QRect button = scanButtonRect(rect);
    const auto* view = qobject_cast<const ThreeStateTableView*>(option.widget);
    const bool hovered = view && view->pointer() && button.contains(*view->pointer());
    // Under the pointer the button stands still at angle 0, even during a scan, and imageFor is
    // told of the hover.
    const bool turning = state.scanning && !hovered;
    // The angle comes from the one clock, so scanning rows turn in step and a late repaint does
    // not slow them. A quarter of TurnMs into a turn gives 90 degrees.
    const qreal angle = turning ? 360.0 * double(m_clock.elapsed() % ScanButton::TurnMs) / ScanButton::TurnMs : 0.0;
    ScanButton::paint(painter, button, ScanButton::imageFor(state.scanning, hovered), angle);
    if (turning)
        keepTurning(option);
}

// Called from painting, which is const, hence the mutable members. It notes the time of this paint
// and starts the timer if it rests; the timer stops itself once more than 500 ms pass without
// another call.
void SourceCellDelegate::keepTurning(const QStyleOptionViewItem& option) const
{
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
        m_viewport = view->viewport();
    m_lastTurningPaint = m_clock.elapsed();
    if (!m_turnTimer.isActive())
        m_turnTimer.start();
}

// Handles presses, double clicks and releases on the check box, the bar and a shown scan button,
// returning true for any mouse button so that the base class does not see them. Signals are sent
// only for a left press. The second press of a double click arrives as MouseButtonDblClick, so a
// quick double click acts once.
bool SourceCellDelegate::editorEvent(
    QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const SourceRowState* state = rowState(index);
    const bool press = event->type() == QEvent::MouseButtonPress;
    if (!state
        || (!press && event->type() != QEvent::MouseButtonDblClick && event->type() != QEvent::MouseButtonRelease))
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint position = mouse->position().toPoint();
    const bool click = press && mouse->button() == Qt::LeftButton;
    // The target is 3 pixels larger on each side than the box, 20 instead of 14, and still ends
    // short of the icon.
    if (checkBoxRect(option.rect).adjusted(-3, -3, 3, 3).contains(position)) {
        // Sends the state wanted, the opposite of the present one.
        if (click)
            emit activeClicked(index, !state->active, mouse->modifiers());
        return true;
    }
    if (const QRect bar = barGraphRect(option.rect); bar.contains(position)) {
        if (click)
            emit barGraphClicked(index, bar);
        return true;
    }
    if (!state->showsScanButton || !scanButtonRect(option.rect).contains(position))
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    if (click) {
        if (state->scanning)
            emit cancelScanClicked(index);
        else
            emit startScanClicked(index);
    }
    return true;
}

bool SourceCellDelegate::helpEvent(
    QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const SourceRowState* state = rowState(index);
    if (event->type() != QEvent::ToolTip || !state)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QString tip;
    if (state->showsScanButton && scanButtonRect(option.rect).contains(event->pos())) {
        tip = tr("Scan the source for libraries");
    } else {
        // A text cut short shows itself whole; the name keeps its path below.
        const SourceTexts texts = SourceTexts::of(*state, option.rect, option.font);
        // A drawn text differs from the full one only when it was shortened, so texts that fit get
        // no tip here.
        if (texts.nameRect.contains(event->pos()) && texts.name != state->name)
            tip = QStringList({ state->name, state->path }).join(QLatin1Char('\n')).trimmed();
        else if (texts.infoRect.contains(event->pos()) && texts.info != state->info)
            tip = state->info;
        else if (texts.gainRect.contains(event->pos()) && texts.gain != state->gain)
            tip = state->gain;
    }
    // Nothing special under the pointer: the base class shows the model's own tooltip, if it has
    // one.
    if (tip.isEmpty())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
}

} // namespace qy
