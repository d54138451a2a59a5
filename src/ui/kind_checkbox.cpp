/*
 * Gives each kind of generated media its colour and draws the tick box that goes with it.
 * paintKindCheckbox takes everything from its arguments and keeps no state, so hover, press and
 * focus have to be worked out by the caller and passed in the look.
 */
#include "ui/kind_checkbox.h"

#include "ui/row_images.h"

#include <QPainter>
#include <QPainterPath>

namespace qy {
namespace {

const QColor kDarkGrey(140, 140, 140);
const QColor kFocusRing(120, 140, 255);

} // namespace

QColor kindColour(GeneratedMediaKind kind)
{
    switch (kind) {
    case GeneratedMediaKind::HQ: return QColor(42, 137, 254);
    case GeneratedMediaKind::Proxy: return QColor(141, 112, 249);
    case GeneratedMediaKind::Render: return QColor(55, 177, 31);
    case GeneratedMediaKind::Shared: return QColor(0, 214, 206);
    case GeneratedMediaKind::Flow: return QColor(198, 88, 227);
    }
    return QColor(191, 191, 191);
}

void paintKindCheckbox(QPainter& painter, const QRect& rect, GeneratedMediaKind kind, const KindCheckboxLook& look)
{
    // A disabled box counts as empty from here on, so neither the tick nor the mixed image is
    // reached.
    const int state = look.enabled ? look.state : 0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (!look.enabled)
        painter.setOpacity(0.2);
    // The half pixel centres the 1 px outline on a pixel row: a 16 px box gets a 13 px frame whose
    // left line covers pixel 1.
    const QRectF frame = QRectF(rect).adjusted(1.5, 1.5, -1.5, -1.5);
    const QColor colour = kindColour(kind);
    if (state == -1) {
        const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        painter.drawPixmap(rect, RowImages::pixmap(QStringLiteral("check-notall"), rect.size(), dpr));
    } else {
        QColor fill = state == 1 ? colour : QColor(24, 24, 24);
        if (look.pressed)
            fill = fill.lighter(140);
        else if (look.hover && state == 1)
            fill = fill.lighter(115);
        painter.setPen(QPen(look.hover || look.pressed ? QColor(220, 220, 220)
                                                       : (state == 1 ? colour.darker(130) : kDarkGrey),
            1.0));
        painter.setBrush(fill);
        painter.drawRoundedRect(frame, 3, 3);
        if (state == 1) {
            QPainterPath tick;
            tick.moveTo(frame.left() + 3, frame.center().y());
            tick.lineTo(frame.left() + frame.width() * 0.42, frame.bottom() - 3);
            tick.lineTo(frame.right() - 2.5, frame.top() + 3);
            painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(tick);
        }
    }
    if (look.focused) {
        // Undoes the 0.2 of a disabled box so that its ring stays clear. The ring lies outside
        // rect, so the painter's clip must leave room for it.
        painter.setOpacity(1.0);
        painter.setPen(QPen(kFocusRing, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect).adjusted(-1.5, -1.5, 1.5, 1.5), 4, 4);
    }
    painter.restore();
}

} // namespace qy
