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

// The one deadline of every wait for a state that should come (a window,
// a signal, a child process's end): such a wait ends as soon as the state
// comes, so the deadline costs nothing when it does, and is generous enough
// that only a fault, not a very busy machine, runs it out. Waits that check
// that something does not happen stay short, and say so.
inline constexpr int DeadlineMs = patience(120000);

// Spins the Qt event loop until the condition holds or the time passes.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = DeadlineMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace qy::test
