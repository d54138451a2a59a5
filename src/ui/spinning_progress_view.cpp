/*
 * Draws a ring of fins whose brightness depends only on the time since each was lit. While
 * running, a repeating timer lights the next fin at each tick: the fin is stamped with the clock's
 * time and a repaint is requested, and painting turns each stamp into an opacity. Stopping only
 * clears the running flag, so the timer goes on repainting until the last fade is over and then
 * stops itself.
 */
#include "ui/spinning_progress_view.h"

#include <QPainter>

#include <algorithm>

namespace qy {

SpinningProgressView::SpinningProgressView(QWidget* parent)
    : QWidget(parent), m_litAt(FinCount, -1)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(tr("Activity"));
    // Runs on from here without a restart, so stamps taken before and after a stop can be
    // compared.
    m_clock.start();
    m_timer.setInterval(StepMs);
    connect(&m_timer, &QTimer::timeout, this, &SpinningProgressView::tick);
}

QSize SpinningProgressView::sizeHint() const { return { 18, 18 }; }

QSizeF SpinningProgressView::finSize(const QSizeF& bounds)
{
    const double side = std::min(bounds.width(), bounds.height());
    return { double(0.095f) * side, double(0.30f) * side };
}

void SpinningProgressView::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void SpinningProgressView::startProgressAnimation()
{
    m_started = true;
    m_running = true;
    m_position = FinCount - 1; // so that the first step lights fin 0
    advancePosition();
    m_timer.start();
}

void SpinningProgressView::stopProgressAnimation()
{
    m_running = false;
    update();
}

void SpinningProgressView::toggleProgressAnimation()
{
    if (m_running)
        stopProgressAnimation();
    else
        startProgressAnimation();
}

void SpinningProgressView::advancePosition()
{
    m_position = (m_position + 1) % FinCount;
    m_litAt[size_t(m_position)] = m_clock.elapsed();
    update();
}

double SpinningProgressView::finOpacity(int fin) const
{
    const qint64 litAt = m_litAt[size_t(fin)];
    if (litAt < 0)
        return m_fadeDownOpacity;
    // A fin lit 350 ms ago has age 0.5 and opacity 0.5. A round takes 12 * 50 = 600 ms, less than
    // the fade, so at that pace a fin is relit at about 0.14, before it goes dark.
    const double age = double(m_clock.elapsed() - litAt) / FadeMs;
    return std::max(m_fadeDownOpacity, 1.0 - age);
}

void SpinningProgressView::tick()
{
    if (m_running) {
        advancePosition();
        return;
    }
    // Stopped: repaint until the last fin has faded, then rest.
    update();
    const qint64 now = m_clock.elapsed();
    // A stop within the first round leaves fins at -1; they count as faded, or the timer would run
    // on for good.
    if (std::all_of(m_litAt.begin(), m_litAt.end(), [now](qint64 t) { return t < 0 || now - t >= FadeMs; }))
        m_timer.stop();
}

void SpinningProgressView::paintEvent(QPaintEvent*)
{
    if (!m_started)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double side = std::min(width(), height());
    const QSizeF fin = finSize(size());
    // Each fin lies along a radius, its inner end 0.9 * (side - fin height) / side
    // fin heights from the centre (0.19 of the side), pointing up before its turn.
    const double inner = 0.9 * (side - fin.height()) / side * fin.height();
    // In an 18 by 18 widget the fin is 1.71 by 5.4 and inner is 3.402, so it reaches from 3.402 to
    // 8.802 above the centre, just inside the half side of 9.
    const QRectF finRect(-fin.width() / 2, -inner - fin.height(), fin.width(), fin.height());
    painter.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < FinCount; ++i) {
        QColor color = m_color;
        color.setAlphaF(float(color.alphaF() * finOpacity(i)));
        painter.setBrush(color);
        painter.drawRoundedRect(finRect, fin.width() / 2, fin.width() / 2);
        // The turns add up, 30 degrees clockwise for each fin, so one rectangle serves them all.
        painter.rotate(360.0 / FinCount);
    }
}

} // namespace qy
