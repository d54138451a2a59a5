#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qy {

struct LGSerialQueueState;

// A serial queue with its own thread, for the logging hub and its loggers.
// Blocks run one after the other in the order they were added; timers run on
// the same thread. Every thread of the logging machinery is one of these, so
// code can tell whether it runs inside the logging machinery.
//
// Once the queue has stopped (destroyed, or stopped at process exit), blocks
// given to it run at once on the caller's thread, so no caller waits for a
// thread that is gone.
class LGSerialQueue {
public:
    using Clock = std::chrono::steady_clock;
    using TimerId = std::uint64_t;

    explicit LGSerialQueue(std::string label);
    // Runs the blocks already queued, then ends the thread. Timers do not fire.
    ~LGSerialQueue();
    LGSerialQueue(const LGSerialQueue&) = delete;
    LGSerialQueue& operator=(const LGSerialQueue&) = delete;

    void async(std::function<void()> block);
    // Runs the block on the queue and returns when it has run: at once on the
    // queue's own thread; on the caller's thread, as the queue, when the queue
    // is idle; else on the queue's thread after the blocks before it.
    void sync(const std::function<void()>& block);
    // Runs the block on the queue at the given time (at once when it is past).
    TimerId asyncAt(Clock::time_point when, std::function<void()> block);
    void cancelTimer(TimerId id);
    // Runs what is queued, ends the thread and waits for it.
    void stop();

    bool isCurrent() const;
    const std::string& label() const { return m_label; }

    // The queue whose thread is the calling thread, or null.
    static LGSerialQueue* current();

private:
    void requestStop();

    std::string m_label;
    std::shared_ptr<LGSerialQueueState> m_state;
};

} // namespace qy
