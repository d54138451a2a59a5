#include "foundation/block_timer.h"

#include <QThread>

#include <chrono>

namespace qy {

BlockTimer BlockTimer::scheduledTimer(double seconds, bool repeats, std::function<void()> block, QObject* context)
{
    BlockTimer made = timer(seconds, repeats, std::move(block), context);
    made.schedule();
    return made;
}

BlockTimer BlockTimer::timer(double seconds, bool repeats, std::function<void()> block, QObject* context)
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
    return BlockTimer(timer);
}

void BlockTimer::schedule()
{
    if (!m_timer)
        return;
    // A timer runs on the thread that schedules it, as a run loop's timer does.
    if (m_timer->thread() != QThread::currentThread() && !m_timer->parent())
        m_timer->moveToThread(QThread::currentThread());
    m_timer->start();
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
