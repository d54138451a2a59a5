#include "ui/bottom_bar_view.h"

#include <QPainter>

namespace qy {

BottomBarView::BottomBarView(QWidget* parent) : QWidget(parent) {}

void BottomBarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(32, 32, 32));
    // Made 3 taller upwards so that the upper corners fall outside the view.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0, -3, 0, 0), 3, 3);
}

} // namespace qy
