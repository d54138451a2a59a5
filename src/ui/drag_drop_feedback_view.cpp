/*
 * Paints a dimmed, dash-framed overlay that keeps its parent's size by filtering the parent's
 * resize events.
 */
#include "ui/drag_drop_feedback_view.h"

#include <QEvent>
#include <QPainter>

namespace qy {

DragDropFeedbackView::DragDropFeedbackView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    // The parent must not be null. The filter lets each event go on to the parent after reading
    // it.
    parent->installEventFilter(this);
}

void DragDropFeedbackView::showOverParent()
{
    setGeometry(parentWidget()->rect());
    raise();
    show();
}

bool DragDropFeedbackView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void DragDropFeedbackView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0, 0, 0, 128));
    QPen dash(QColor(42, 137, 254, 204), 4, Qt::SolidLine, Qt::FlatCap);
    dash.setDashPattern({ 2, 2 }); // in pen widths: 8 on, 8 off
    dash.setDashOffset(0);
    painter.setPen(dash);
    painter.setBrush(Qt::NoBrush);
    // The 4 wide pen reaches 2 beyond its path, so an inset of 5 leaves 3 clear at the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(5, 5, -5, -5), 20, 20);
}

} // namespace qy
