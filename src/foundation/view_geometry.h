#pragma once

class QWidget;

namespace qy {

// Frame accessors for views placed by hand. Each setter changes one component of the geometry
// and keeps the others; QWidget's own size(), resize(), pos(), move(), x(), y(), width() and
// height() cover the rest. Qt's y grows downwards, so y1 is the bottom edge.
int x1(const QWidget& view);
int y1(const QWidget& view);
void setX(QWidget& view, int x);
void setY(QWidget& view, int y);
// Moves the view so that its far edge is at x1, keeping its size.
void setX1(QWidget& view, int x1);
void setY1(QWidget& view, int y1);
void setWidth(QWidget& view, int width);
void setHeight(QWidget& view, int height);

} // namespace qy
