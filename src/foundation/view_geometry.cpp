/*
 * Derives far edges as origin plus size, one past the last pixel, unlike QRect::right() and
 * bottom().
 */
#include "foundation/view_geometry.h"

#include <QWidget>

namespace qy {

int x1(const QWidget& view)
{
    return view.x() + view.width();
}

int y1(const QWidget& view)
{
    return view.y() + view.height();
}

void setX(QWidget& view, int x)
{
    view.move(x, view.y());
}

void setY(QWidget& view, int y)
{
    view.move(view.x(), y);
}

// A view 30 wide given x1 = 100 moves to x = 70, so set the width first.
void setX1(QWidget& view, int x1)
{
    view.move(x1 - view.width(), view.y());
}

void setY1(QWidget& view, int y1)
{
    view.move(view.x(), y1 - view.height());
}

void setWidth(QWidget& view, int width)
{
    view.resize(width, view.height());
}

void setHeight(QWidget& view, int height)
{
    view.resize(view.width(), height);
}

} // namespace qy
