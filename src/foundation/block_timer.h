#pragma once

#include <QPointer>
#include <QTimer>

#include <functional>

namespace qy {

// A timer that runs a function, on the event loop of the thread that scheduled it. A one-shot
// timer fires once; a repeating one fires every interval until it is invalidated or its context
// object is destroyed. The handle is cheap to copy and safe to keep after the timer is gone.
class BlockTimer {
public:
    BlockTimer() = default;

    // `context`, when given, owns the timer: destroying it stops and frees the timer.
    static BlockTimer scheduledTimer(double seconds, bool repeats, std::function<void()> block,
                                     QObject* context = nullptr);
    // The same timer, made but not started: schedule() starts it on the
    // calling thread's event loop. Until then it does not fire and is not valid.
    static BlockTimer timer(double seconds, bool repeats, std::function<void()> block, QObject* context = nullptr);
    void schedule();

    // Stops the timer for good; its function does not run again.
    void invalidate();
    // True while the timer is going to fire again.
    bool isValid() const;

private:
    explicit BlockTimer(QTimer* timer) : m_timer(timer) { }
    QPointer<QTimer> m_timer;
};

} // namespace qy
