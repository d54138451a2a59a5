/*
 * Puts off a save until changes pause, with one restartable timer whose wait is capped from the
 * first unsaved change.
 */
#include "catalogue/save_schedule.h"

#include <QTimer>

#include <algorithm>

namespace qy {

SaveSchedule::SaveSchedule(std::function<void()> save, int delayMs, int longestWaitMs)
    : m_save(std::move(save))
    , m_delayMs(delayMs)
    , m_longestWaitMs(longestWaitMs)
    , m_timer(std::make_unique<QTimer>())
{
    m_timer->setSingleShot(true);
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] {
        // Cleared first, so a request made during the save starts a new wait.
        m_unsavedSince.invalidate();
        m_save();
    });
}

SaveSchedule::~SaveSchedule() = default;

void SaveSchedule::setDelays(int delayMs, int longestWaitMs)
{
    m_delayMs = delayMs;
    m_longestWaitMs = longestWaitMs;
}

void SaveSchedule::request()
{
    if (!m_unsavedSince.isValid())
        m_unsavedSince.start();
    // With delays of 2000 and 10000 ms, a request 9000 ms after the first waits 1000 ms.
    const qint64 left = std::max<qint64>(0, m_longestWaitMs - m_unsavedSince.elapsed());
    m_timer->start(int(std::min<qint64>(m_delayMs, left)));
}

} // namespace qy
