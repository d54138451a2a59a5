/*
 * Mirrors another scroll bar in both directions and paints itself as a knob of varying opacity.
 * Scrolling and pointer movement raise the opacity through show(); a one-shot timer or the
 * pointer's leaving lowers it through fadeOut(). The page step is read only at construction and in
 * place().
 */
#include "ui/overlay_scroll_bar.h"

#include <QPainter>
#include <QStyleOptionSlider>
#include <QVariantAnimation>

namespace qy {

namespace {

const QColor kKnob(191, 191, 191);

} // namespace

OverlayScrollBar::OverlayScrollBar(QScrollBar* follows, QWidget* parent)
    : QScrollBar(follows->orientation(), parent)
    , m_follows(follows)
    , m_animation(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setMouseTracking(true);
    // Copied before any connection exists, so nothing here is echoed to the followed bar. The
    // range goes first because setValue() cuts to it.
    setRange(follows->minimum(), follows->maximum());
    setPageStep(follows->pageStep());
    setSingleStep(follows->singleStep());
    setValue(follows->value());
    connect(follows, &QScrollBar::rangeChanged, this, [this](int min, int max) {
        setRange(min, max);
        setVisible(max > min);
    });
    connect(follows, &QScrollBar::valueChanged, this, [this](int value) {
        setValue(value);
        // show() stops the timer, so the start has to come after it.
        show(0);
        m_fadeTimer.start();
    });
    // Closes the loop between the two bars; it ends by itself because a slider reports only a
    // value that changed.
    connect(this, &QScrollBar::valueChanged, follows, &QScrollBar::setValue);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_opacity = value.toReal();
        update();
    });
    m_fadeTimer.setSingleShot(true);
    m_fadeTimer.setInterval(kFadeDelayMs);
    connect(&m_fadeTimer, &QTimer::timeout, this, &OverlayScrollBar::fadeOut);
    setVisible(follows->maximum() > follows->minimum());
}

void OverlayScrollBar::place(const QRect& listRect, int headerHeight)
{
    // QRect::right() is the last column inside: a list at 0 and 200 wide gives 199 + 1 - 12 = 188.
    setGeometry(listRect.right() + 1 - kWidth, listRect.top() + headerHeight, kWidth, listRect.height() - headerHeight);
    setPageStep(m_follows->pageStep());
    raise();
}

void OverlayScrollBar::animateTo(qreal opacity, int durationMs)
{
    m_animation->stop();
    if (durationMs <= 0) {
        m_opacity = opacity;
        update();
        return;
    }
    // Starting from the present opacity keeps a fade turned round halfway from jumping.
    m_animation->setStartValue(m_opacity);
    m_animation->setEndValue(opacity);
    m_animation->setDuration(durationMs);
    m_animation->start();
}

// Hides QWidget::show() and changes the opacity alone; whether the widget is visible depends on
// the range, through setVisible().
void OverlayScrollBar::show(int durationMs)
{
    m_fadeTimer.stop();
    animateTo(1.0, durationMs);
}

void OverlayScrollBar::fadeOut()
{
    animateTo(0.0, 300);
}

void OverlayScrollBar::enterEvent(QEnterEvent* event)
{
    show(100);
    QScrollBar::enterEvent(event);
}

void OverlayScrollBar::leaveEvent(QEvent* event)
{
    fadeOut();
    QScrollBar::leaveEvent(event);
}

void OverlayScrollBar::mouseMoveEvent(QMouseEvent* event)
{
    show(0);
    QScrollBar::mouseMoveEvent(event);
}

void OverlayScrollBar::paintEvent(QPaintEvent*)
{
    if (m_opacity <= 0.0)
        return;
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect slider = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    // A knob 5 wide, 6 in from the bar's left edge, with no track.
    const QRectF knob(slider.left() + 6, slider.top() + 1, 5, std::max(10, slider.height() - 2));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setOpacity(m_opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kKnob);
    painter.drawRoundedRect(knob, 2.5, 2.5);
}

} // namespace qy
