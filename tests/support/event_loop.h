#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <functional>

namespace qy::test {

// Spins the Qt event loop until the condition holds or the timeout passes.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000)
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
