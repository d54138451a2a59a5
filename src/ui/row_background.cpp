/*
 * Paints the background of one outline row in layers, from the opaque base upwards: row colour,
 * group box, then selection or highlight, then the progress start. Each row paints its own slice
 * of the group box, and neighbouring slices meet without a seam because the head and last rows
 * draw a box reaching past the row and clip it. The order of the fills matters, since the upper
 * colours are translucent and mix with what lies below.
 */
#include "ui/row_background.h"

#include <QPainter>
#include <QPainterPath>

namespace qy {

namespace {

const QColor kRowColour(32, 32, 32);
const QColor kGroupColour(46, 46, 46);
// The alpha is a fraction of 255, here qRound(89.25) = 89, so the group box still shows through.
const QColor kHighlight(55, 55, 55, qRound(0.35 * 255));
const QColor kSelection(80, 99, 242, qRound(0.46 * 255));
const QColor kHighlightedSelection(92, 114, 255, qRound(0.46 * 255));
const QColor kProgress(96, 48, 140, qRound(0.85 * 255));
const QColor kProgressEnd(26, 26, 26, qRound(0.85 * 255));
constexpr qreal kGroupInset = 5;
constexpr qreal kGroupRadius = 10;

void paintGroupBox(QPainter& painter, const QRectF& row, RowGroupType type)
{
    // For a row 30 high, the head's box runs from 5 to 40 and its lower corners, of radius 10, lie
    // between 30 and 40, where the clip removes them. The last row's box runs from -10 to 25 and
    // loses its upper corners likewise. This needs twice the inset to be at least the radius.
    QRectF box;
    switch (type) {
    case RowGroupType::Head:
        // Only the upper rounded corners show: the box runs on below the row.
        box = row.adjusted(kGroupInset, kGroupInset, -kGroupInset, 2 * kGroupInset);
        break;
    case RowGroupType::Member:
        painter.fillRect(row.adjusted(kGroupInset, 0, -kGroupInset, 0), kGroupColour);
        return;
    case RowGroupType::Last:
        box = row.adjusted(kGroupInset, -2 * kGroupInset, -kGroupInset, -kGroupInset);
        break;
    default:
        return;
    }
    QPainterPath path;
    path.addRoundedRect(box, kGroupRadius, kGroupRadius);
    // Keeps the clip and the antialiasing from leaking into whatever the caller paints next.
    painter.save();
    painter.setClipRect(row, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(path, kGroupColour);
    painter.restore();
}

void paintProgressStart(QPainter& painter, const QRect& row, int width)
{
    painter.fillRect(QRect(row.left(), row.top(), width, row.height()), kProgress);
    // QRect::right() is the last pixel inside the row, so a row from 0 to 199 gets its end mark on
    // pixels 198 and 199.
    painter.fillRect(QRect(row.right() - 1, row.top(), 2, row.height()), kProgressEnd);
}

} // namespace

void paintRowBackground(QPainter& painter, const QRect& row, const RowLook& look)
{
    painter.fillRect(row, kRowColour);
    paintGroupBox(painter, QRectF(row), look.groupType);
    // A selected row takes one of two selection colours instead of having the highlight laid over
    // it, hence the return before the highlight.
    if (look.selected) {
        painter.fillRect(row, look.highlighted ? kHighlightedSelection : kSelection);
        if (look.progress)
            paintProgressStart(painter, row, 25);
        return;
    }
    if (look.highlighted)
        painter.fillRect(row, kHighlight);
    if (look.progress)
        paintProgressStart(painter, row, 23);
}

} // namespace qy
