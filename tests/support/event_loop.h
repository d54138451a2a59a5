#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <functional>

namespace qy::test {

// How long a wait may last before it counts as failed, for the given time on
// a normal build. Under ThreadSanitizer every program runs several times
// slower, and a loaded machine slows it as much again: its waits are longer.
constexpr int patience(int timeoutMs)
{
#ifdef QY_TSAN
    return timeoutMs * 4;
#else
    return timeoutMs;
#endif
}

// Spins the Qt event loop until the condition holds or the timeout passes.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(patience(timeoutMs));
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace qy::test
