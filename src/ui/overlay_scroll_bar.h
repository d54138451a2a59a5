#pragma once

#include <QScrollBar>
#include <QTimer>

class QVariantAnimation;

namespace qy {

// A thin scroll bar laid over the right edge of a list: a grey knob without
// a track, shown while the list scrolls or the pointer is over it, and faded
// out 1.5 s after the last scroll step (in 0.3 s) or at once when the
// pointer leaves it. It follows the scroll bar of the list it is laid over,
// both ways.
class OverlayScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit OverlayScrollBar(QScrollBar* follows, QWidget* parent);

    qreal opacity() const { return m_opacity; }
    // Where it lies over its list: along the right edge, below the header.
    void place(const QRect& listRect, int headerHeight);

    static constexpr int kWidth = 12;
    static constexpr int kFadeDelayMs = 1500;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void show(int durationMs);
    void fadeOut();
    void animateTo(qreal opacity, int durationMs);

    QScrollBar* m_follows;
    qreal m_opacity = 0.0;
    QTimer m_fadeTimer;
    QVariantAnimation* m_animation;
};

} // namespace qy
