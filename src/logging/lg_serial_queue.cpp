#include "logging/lg_serial_queue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace qy {

namespace {

thread_local LGSerialQueue* tCurrentQueue = nullptr;

void runGuarded(const std::function<void()>& block)
{
    try {
        block();
    } catch (...) {
        // A failing block must not end the queue; logging never fails its callers.
    }
}

// Makes queue the current one of the calling thread while it lives.
class CurrentQueueScope {
public:
    explicit CurrentQueueScope(LGSerialQueue* queue)
        : m_previous(tCurrentQueue)
    {
        tCurrentQueue = queue;
    }
    ~CurrentQueueScope() { tCurrentQueue = m_previous; }

private:
    LGSerialQueue* m_previous;
};

} // namespace

struct LGSerialQueueState {
    using Clock = LGSerialQueue::Clock;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> blocks;
    // Timers by due time; the id makes entries unique and cancellable.
    std::map<std::pair<Clock::time_point, LGSerialQueue::TimerId>, std::function<void()>> timers;
    std::map<LGSerialQueue::TimerId, Clock::time_point> timerDue;
    LGSerialQueue::TimerId nextTimer = 1;
    // A block is running, on the queue's thread or on a thread that called sync().
    bool busy = false;
    bool stopping = false;
    std::thread thread;

    void run(LGSerialQueue* queue, const std::string& label);
};

void LGSerialQueueState::run(LGSerialQueue* queue, const std::string& label)
{
    CurrentQueueScope current(queue);
    // The kernel keeps 15 bytes of a thread name.
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
    std::unique_lock lock(mutex);
    std::deque<std::function<void()>> batch;
    for (;;) {
        if (busy) {
            wake.wait(lock);
            continue;
        }
        if (!blocks.empty()) {
            // Everything queued so far at once: fewer turns of the lock.
            batch.swap(blocks);
        } else if (stopping) {
            break;
        } else if (!timers.empty() && timers.begin()->first.first <= Clock::now()) {
            auto first = timers.begin();
            timerDue.erase(first->first.second);
            batch.push_back(std::move(first->second));
            timers.erase(first);
        } else if (!timers.empty()) {
            // A copy: the timer may be cancelled while the thread sleeps.
            const Clock::time_point due = timers.begin()->first.first;
            wake.wait_until(lock, due);
            continue;
        } else {
            wake.wait(lock);
            continue;
        }
        busy = true;
        lock.unlock();
        for (; !batch.empty(); batch.pop_front())
            runGuarded(batch.front());
        lock.lock();
        busy = false;
    }
    tCurrentQueue = nullptr;
}

LGSerialQueue::LGSerialQueue(std::string label)
    : m_label(std::move(label))
    , m_state(std::make_shared<LGSerialQueueState>())
{
    // The thread keeps the state alive, so a queue destroyed from its own
    // thread can let the thread finish on its own.
    m_state->thread = std::thread([state = m_state, this, label = m_label] { state->run(this, label); });
}

LGSerialQueue::~LGSerialQueue()
{
    if (std::this_thread::get_id() == m_state->thread.get_id()) {
        // Destroyed by one of its own blocks: the thread ends by itself once
        // that block returns.
        requestStop();
        tCurrentQueue = nullptr;
        m_state->thread.detach();
        return;
    }
    stop();
}

void LGSerialQueue::requestStop()
{
    decltype(m_state->timers) timers;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        timers.swap(m_state->timers);
        m_state->timerDue.clear();
    }
    m_state->wake.notify_one();
}

void LGSerialQueue::stop()
{
    requestStop();
    if (std::this_thread::get_id() != m_state->thread.get_id() && m_state->thread.joinable())
        m_state->thread.join();
}

void LGSerialQueue::async(std::function<void()> block)
{
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->stopping) {
            m_state->blocks.push_back(std::move(block));
            if (!m_state->busy)
                m_state->wake.notify_one();
            return;
        }
    }
    block();
}

void LGSerialQueue::sync(const std::function<void()>& block)
{
    if (isCurrent()) {
        block();
        return;
    }
    std::unique_lock lock(m_state->mutex);
    if (m_state->stopping) {
        // Nobody else will run it.
        lock.unlock();
        block();
        return;
    }
    if (!m_state->busy && m_state->blocks.empty()) {
        // Idle: the caller runs the block itself, as the queue, which spares
        // two thread switches.
        m_state->busy = true;
        lock.unlock();
        {
            CurrentQueueScope current(this);
            runGuarded(block);
        }
        lock.lock();
        m_state->busy = false;
        if (!m_state->blocks.empty() || !m_state->timers.empty() || m_state->stopping)
            m_state->wake.notify_one();
        return;
    }
    std::condition_variable doneWake;
    bool done = false;
    m_state->blocks.push_back([&] {
        runGuarded(block);
        std::lock_guard doneLock(m_state->mutex);
        done = true;
        doneWake.notify_one();
    });
    if (!m_state->busy)
        m_state->wake.notify_one();
    doneWake.wait(lock, [&] { return done; });
}

LGSerialQueue::TimerId LGSerialQueue::asyncAt(Clock::time_point when, std::function<void()> block)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->stopping)
        return 0;
    const TimerId id = m_state->nextTimer++;
    m_state->timers.emplace(std::make_pair(when, id), std::move(block));
    m_state->timerDue.emplace(id, when);
    m_state->wake.notify_one();
    return id;
}

void LGSerialQueue::cancelTimer(TimerId id)
{
    std::function<void()> dropped;
    std::lock_guard lock(m_state->mutex);
    const auto due = m_state->timerDue.find(id);
    if (due == m_state->timerDue.end())
        return;
    const auto timer = m_state->timers.find(std::make_pair(due->second, id));
    if (timer != m_state->timers.end()) {
        dropped = std::move(timer->second);
        m_state->timers.erase(timer);
    }
    m_state->timerDue.erase(due);
}

bool LGSerialQueue::isCurrent() const
{
    return tCurrentQueue == this;
}

LGSerialQueue* LGSerialQueue::current()
{
    return tCurrentQueue;
}

} // namespace qy
