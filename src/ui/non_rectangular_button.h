#pragma once

#include <QToolButton>

class QImage;

namespace qy {

// A button drawn as its image alone and hit only where that image is fully
// opaque (alpha exactly 1.0): a press on a transparent or half-transparent
// pixel reaches the widget below, as does one outside its bounds. The image is
// the icon's pixmap for the button's state, centred at the icon size.
class NonRectangularButton : public QToolButton {
    Q_OBJECT
public:
    explicit NonRectangularButton(QWidget* parent = nullptr);

    // The image (on and off for a checkable button) and the size it is drawn at.
    void setImage(const QIcon& image, const QSize& size);

    QSize sizeHint() const override;
    // The points of an image of that size, drawn centred in a rectangle of
    // size bounds, whose pixel is fully opaque. A scaled image (a high-density
    // screen) is sampled where each point falls in it.
    static QRegion opaqueRegion(const QImage& image, const QSize& bounds);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    QImage currentImage() const;
    void updateHitRegion();
};

} // namespace qy
