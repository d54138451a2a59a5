#pragma once

#include "platform/keyboard_focus.h"
#include "ui/library_outline_view.h"

#include <QCoreApplication>
#include <QImage>

#include <cstdlib>

namespace qy::test {

// Whether the picture holds a pixel of the focus mark's colour in that rectangle.
inline bool holdsFocusColour(const QImage& image, const QRect& rect)
{
    const QColor mark = platform::focusMarkColour();
    const QRect area = rect & image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - mark.red()) < 12 && std::abs(pixel.green() - mark.green()) < 12
                && std::abs(pixel.blue() - mark.blue()) < 12)
                return true;
        }
    }
    return false;
}

// Whether the outline's row wears the keyboard's ring on screen, read along
// its left edge, where nothing else is drawn in the focus colour.
inline bool rowRinged(LibraryOutlineView* outline, const QModelIndex& row)
{
    QCoreApplication::processEvents();
    const QImage picture = outline->viewport()->grab().toImage();
    const qreal scale = picture.devicePixelRatio();
    const QRect rect = outline->visualRect(row);
    const QRect edge(0, rect.top() + 6, 5, rect.height() - 12);
    return holdsFocusColour(
        picture, QRect(QPoint(int(edge.left() * scale), int(edge.top() * scale)), edge.size() * scale));
}

} // namespace qy::test
