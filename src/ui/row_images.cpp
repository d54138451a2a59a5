/*
 * Turns a named SVG image into a pixmap of the wanted size and keeps it in a cache that lives as
 * long as the process. Nothing is ever removed from it, so its size follows the number of
 * different names, sizes and ratios asked for.
 */
#include "ui/row_images.h"

#include "ui/named_images.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace qy {

QPixmap RowImages::pixmap(const QString& name, const QSize& size, qreal devicePixelRatio)
{
    // Painting happens on the main thread only, so one plain cache will do.
    static QHash<QString, QPixmap> cache;
    if (name.isEmpty() || size.isEmpty())
        return {};
    // A 16 by 16 image at ratio 2 gets a key ending in "@16x16@2", so screens of different density
    // do not share a pixmap.
    const QString key = QStringLiteral("%1@%2x%3@%4").arg(name).arg(size.width()).arg(size.height()).arg(devicePixelRatio);
    const auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return *found;
    QPixmap pixmap;
    QSvgRenderer renderer(imagePath(name));
    if (renderer.isValid()) {
        // At ratio 2 a 16 by 16 image is drawn on 32 by 32 real pixels. The ratio is set only
        // after painting, so the drawing fills the whole pixmap.
        pixmap = QPixmap(size * devicePixelRatio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        pixmap.setDevicePixelRatio(devicePixelRatio);
    }
    // An image that failed to load is stored as a null pixmap too, so later paints do not try the
    // file again.
    cache.insert(key, pixmap);
    return pixmap;
}

} // namespace qy
