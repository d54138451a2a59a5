/*
 * Draws a checkable button that consists of its icon alone. paintEvent picks the pixmap from the
 * enabled and checked state, then dims it while the button is held down or brightens it under the
 * pointer. The enter and leave handlers feed it through m_hovered and ask for a repaint.
 */
#include "ui/image_toggle_button.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace qy {

ImageToggleButton::ImageToggleButton(const QIcon& icon, const QSize& imageSize, QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setIcon(icon);
    setIconSize(imageSize);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
}

QSize ImageToggleButton::sizeHint() const
{
    return iconSize();
}

void ImageToggleButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    const QPixmap image = icon().pixmap(iconSize(), devicePixelRatioF(), mode, isChecked() ? QIcon::On : QIcon::Off);
    QRect target(QPoint(), iconSize());
    target.moveCenter(rect().center());
    if (isDown())
        painter.setOpacity(0.55);
    painter.drawPixmap(target, image);
    // Adding the image to itself at 12 % lifts the pixels it covers and leaves the transparent
    // ones alone: an opaque channel of 100 becomes about 112.
    if (m_hovered && !isDown() && isEnabled()) {
        painter.setCompositionMode(QPainter::CompositionMode_Plus);
        painter.setOpacity(0.12);
        painter.drawPixmap(target, image);
    }
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

void ImageToggleButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ImageToggleButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace qy
