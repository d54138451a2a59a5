/*
 * Masks a button to the fully opaque pixels of its image. currentImage renders the icon for the
 * button's state, opaqueRegion turns that picture into a region, and updateHitRegion sets the
 * region as the widget's mask. The overridden handlers let QToolButton act first and then refresh
 * the mask, since the state or size they change decides the picture and where it lies. paintEvent
 * centres the same image in the same way, so what is seen and what is hit agree.
 */
#include "ui/non_rectangular_button.h"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRegion>

namespace qy {

NonRectangularButton::NonRectangularButton(QWidget* parent)
    : QToolButton(parent)
{
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void NonRectangularButton::setImage(const QIcon& image, const QSize& size)
{
    setIcon(image);
    setIconSize(size);
    updateHitRegion();
}

QSize NonRectangularButton::sizeHint() const
{
    return iconSize();
}

QImage NonRectangularButton::currentImage() const
{
    // Disabled goes before pressed, and pressed before normal.
    const QIcon::Mode mode = isEnabled() ? (isDown() ? QIcon::Active : QIcon::Normal) : QIcon::Disabled;
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap = icon().pixmap(iconSize(), ratio, mode, isChecked() ? QIcon::On : QIcon::Off);
    return pixmap.toImage();
}

QRegion NonRectangularButton::opaqueRegion(const QImage& image, const QSize& bounds)
{
    QRegion region;
    if (image.isNull() || bounds.isEmpty())
        return region;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // The image as drawn: its logical size, centred.
    const qreal ratio = argb.devicePixelRatio() > 0 ? argb.devicePixelRatio() : 1.0;
    const QSizeF drawn = QSizeF(argb.size()) / ratio;
    const QPointF origin((bounds.width() - drawn.width()) / 2.0, (bounds.height() - drawn.height()) / 2.0);
    for (int y = 0; y < bounds.height(); ++y) {
        int runStart = -1;
        // Runs one step past the right edge, where opaque stays false, so a run that reaches the
        // edge is closed too.
        for (int x = 0; x <= bounds.width(); ++x) {
            bool opaque = false;
            if (x < bounds.width()) {
                // The image pixel under the middle of point (x, y).
                const int ix = int((x + 0.5 - origin.x()) * ratio);
                const int iy = int((y + 0.5 - origin.y()) * ratio);
                // The origin tests come first because int() rounds towards zero: a point just left
                // of the image would otherwise count as its column 0. With an origin of 2 and a
                // ratio of 2, x = 3 samples column (3.5 - 2) * 2 = 3.
                opaque = x + 0.5 >= origin.x() && y + 0.5 >= origin.y() && ix < argb.width()
                    && iy < argb.height() && qAlpha(argb.pixel(ix, iy)) == 255;
            }
            if (opaque && runStart < 0)
                runStart = x;
            if (!opaque && runStart >= 0) {
                // Opaque points 4 to 7 end at x = 8 and add a rectangle 4 wide starting at 4.
                region += QRect(runStart, y, x - runStart, 1);
                runStart = -1;
            }
        }
    }
    return region;
}

void NonRectangularButton::updateHitRegion()
{
    const QRegion region = opaqueRegion(currentImage(), size());
    // An empty mask would mean no mask at all: a button with no opaque pixel
    // keeps one point outside itself, so that nothing of it is hit.
    setMask(region.isEmpty() ? QRegion(-1, -1, 1, 1) : region);
}

bool NonRectangularButton::event(QEvent* event)
{
    const bool handled = QToolButton::event(event);
    switch (event->type()) {
    case QEvent::EnabledChange:
    case QEvent::Polish:
        updateHitRegion();
        break;
    default:
        break;
    }
    return handled;
}

void NonRectangularButton::resizeEvent(QResizeEvent* event)
{
    QToolButton::resizeEvent(event);
    updateHitRegion();
}

void NonRectangularButton::checkStateSet()
{
    // Qt calls this for setChecked and nextCheckState for a click, so both refresh the mask.
    QToolButton::checkStateSet();
    updateHitRegion();
}

void NonRectangularButton::nextCheckState()
{
    QToolButton::nextCheckState();
    updateHitRegion();
}

void NonRectangularButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QImage image = currentImage();
    const QSizeF drawn = QSizeF(image.size()) / image.devicePixelRatio();
    const QPointF origin((width() - drawn.width()) / 2.0, (height() - drawn.height()) / 2.0);
    // Pressed darkens the shape, focus tints it: the mask clips anything drawn
    // around it, so both stay inside.
    QImage shown = image;
    if (isDown() || hasFocus()) {
        QPainter tint(&shown);
        // SourceAtop keeps the image's own alpha, so the tint colours the shape and leaves
        // transparent pixels transparent.
        tint.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        QColor colour = isDown() ? QColor(0, 0, 0) : palette().color(QPalette::Highlight);
        colour.setAlphaF(isDown() ? 0.3 : 0.45);
        tint.fillRect(QRect(QPoint(), shown.size()), colour);
    }
    painter.drawImage(origin, shown);
}

} // namespace qy
