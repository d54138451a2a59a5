#pragma once

#include <QPixmap>
#include <QString>

namespace qy {

// The application's own images (SVG drawings named as the rows name them),
// rendered once per size and pixel ratio and kept. An unknown name gives a
// null pixmap, so a row simply shows nothing there.
class RowImages {
public:
    static QPixmap pixmap(const QString& name, const QSize& size, qreal devicePixelRatio);
};

} // namespace qy
