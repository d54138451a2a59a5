#include "foundation/block_timer.h"

#include <chrono>

namespace qy {

BlockTimer BlockTimer::scheduledTimer(double seconds, bool repeats, std::function<void()> block, QObject* context)
{
    auto* timer = new QTimer(context);
    timer->setSingleShot(!repeats);
    timer->setInterval(std::chrono::milliseconds(std::max<qint64>(0, qRound64(seconds * 1000.0))));
    QObject::connect(timer, &QTimer::timeout, timer, [timer, repeats, block = std::move(block)] {
        // A fired one-shot timer is done; free it once the function has run.
        if (!repeats)
            timer->deleteLater();
        if (block)
            block();
    });
    timer->start();
    return BlockTimer(timer);
}

void BlockTimer::invalidate()
{
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
    }
    m_timer.clear();
}

bool BlockTimer::isValid() const
{
    return m_timer && m_timer->isActive();
}

} // namespace qy
