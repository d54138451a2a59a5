/*
 * Draws a small push button by hand and adds the Return key to the handling of QAbstractButton.
 * The setters store a value and ask for a repaint; paintEvent() then derives the title and its
 * colour from the current down, enabled and checked states. sizeHint() measures with the same
 * titleFont() that painting uses, so the two must stay in step.
 */
#include "ui/button_cell.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace qy {

namespace {

// The title's inset from the bezel's sides.
constexpr int kTitleInset = 3;
constexpr qreal kRadius = 3;

QColor grey(qreal white)
{
    return QColor::fromRgbF(float(white), float(white), float(white));
}

} // namespace

ButtonCell::ButtonCell(const QString& title, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(title);
    setFocusPolicy(Qt::StrongFocus);
}

void ButtonCell::setAlternateTitle(const QString& title)
{
    m_alternateTitle = title;
    update();
}

void ButtonCell::setBackgroundColour(const QColor& colour)
{
    m_background = colour;
    update();
}

QString ButtonCell::shownTitle() const
{
    return isDown() && !m_alternateTitle.isEmpty() ? m_alternateTitle : text();
}

QColor ButtonCell::titleColour() const
{
    // A checked button keeps the normal title grey even while it is disabled.
    return isEnabled() || isChecked() ? grey(0.8) : QColor(191, 191, 191);
}

QFont ButtonCell::titleFont() const
{
    // The small control size: two points under the window's font.
    QFont small = font();
    // A font set in pixels reports a point size of -1 and is reduced in pixels instead. The floors
    // keep the text legible: 10 points become 8, but 8 become 7 and not 6.
    if (small.pointSizeF() > 0)
        small.setPointSizeF(std::max(7.0, small.pointSizeF() - 2));
    else
        small.setPixelSize(std::max(9, small.pixelSize() - 2));
    return small;
}

QSize ButtonCell::sizeHint() const
{
    const QFontMetrics metrics(titleFont());
    // Both titles are measured, so the alternate one fits too when the button is pressed. A widest
    // title of 40 gives 40 + 6 + 12 = 58.
    const int widest
        = std::max(metrics.horizontalAdvance(text()), metrics.horizontalAdvance(m_alternateTitle));
    return { widest + 2 * kTitleInset + 12, BezelHeight };
}

void ButtonCell::keyPressEvent(QKeyEvent* event)
{
    // Return presses a focused button as Space does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && event->modifiers() == Qt::NoModifier) {
        // Shows the button pressed for a moment before it clicks, so the keyboard gives the same
        // feedback as the mouse.
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void ButtonCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The bezel's height is fixed; a widget made taller keeps it at its top edge.
    const QRectF bezel(0, 0, width(), BezelHeight);
    QPainterPath path;
    path.addRoundedRect(bezel, kRadius, kRadius);
    painter.fillPath(path, isDown() ? m_background.lighter(140) : m_background);
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        // The inset is half the pen's width, which keeps the focus ring inside the widget.
        painter.drawRoundedRect(bezel.adjusted(0.75, 0.75, -0.75, -0.75), kRadius, kRadius);
    }
    const QString title = shownTitle();
    if (title.isEmpty())
        return;
    painter.setFont(titleFont());
    painter.setPen(titleColour());
    const QRectF textRect = bezel.adjusted(kTitleInset, 0, -kTitleInset, 0);
    painter.drawText(textRect, Qt::AlignCenter,
        painter.fontMetrics().elidedText(title, Qt::ElideRight, int(textRect.width())));
}

} // namespace qy
