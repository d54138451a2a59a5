#include "platform/operation_queue.h"

#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "platform/thread_handoff.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace qy::platform {

namespace {

// Shared by every queue. Threads start on demand and end when idle; the bound
// is high because operations mostly wait on disks, and one volume's queue
// waiting on a slow disk must not hold back the others.
QThreadPool& pool()
{
    static QThreadPool instance;
    static std::once_flag configured;
    std::call_once(configured, [] {
        instance.setObjectName(QStringLiteral("OperationQueue"));
        instance.setMaxThreadCount(std::max(64, QThread::idealThreadCount() * 4));
        instance.setExpiryTimeout(30000);
    });
    return instance;
}

const QString kCountChanged = QStringLiteral("count");

using Operations = std::vector<std::shared_ptr<Operation>>;

} // namespace

struct OperationQueueState : std::enable_shared_from_this<OperationQueueState> {
    explicit OperationQueueState(QString queueName, int max, bool isSuspended)
        : name(std::move(queueName)), maxConcurrent(max), suspended(isSuspended)
    {
    }

    const QString name;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Operation>> pending;
    Operations running;
    int maxConcurrent;
    int maxReads = 1;
    bool suspended;
    bool closed = false;
    NotificationCenter countObservers;

    static thread_local const OperationQueueState* current;

    int count() const
    {
        std::lock_guard lock(mutex);
        return int(pending.size() + running.size());
    }

    static int orIdeal(int count) { return count < 1 ? std::max(1, QThread::idealThreadCount()) : count; }
    int limit() const { return orIdeal(maxConcurrent); }

    // Starts what may start now, in order: reads together, any other
    // operation alone. Called with the lock held; cancelled operations met on
    // the way go to dropped, to be released after unlocking.
    void startReady(Operations& dropped)
    {
        while (!suspended && !closed && !pending.empty()) {
            if (pending.front()->isCancelled()) {
                dropped.push_back(std::move(pending.front()));
                pending.pop_front();
                continue;
            }
            const int reads = int(std::count_if(running.begin(), running.end(), [](const auto& op) { return op->m_read; }));
            const int others = int(running.size()) - reads;
            const bool may = pending.front()->m_read ? others == 0 && reads < orIdeal(maxReads)
                                                     : reads == 0 && others < limit();
            if (!may)
                break;
            auto op = std::move(pending.front());
            pending.pop_front();
            running.push_back(op);
            pool().start(handedOver([self = shared_from_this(), op] { self->run(op); }));
        }
    }

    void run(const std::shared_ptr<Operation>& op)
    {
        const auto* outer = std::exchange(current, this);
        if (!op->isCancelled())
            op->m_body(*op);
        // The body's captures go now, on this thread and without the lock.
        op->m_body = nullptr;
        current = outer;
        op->m_finished.store(true, std::memory_order_release);
        Operations dropped;
        {
            std::lock_guard lock(mutex);
            running.erase(std::find(running.begin(), running.end(), op));
            startReady(dropped);
        }
        finishDropped(dropped);
        didChange();
    }

    void finishDropped(Operations& dropped)
    {
        for (auto& op : dropped) {
            op->m_cancelled.store(true, std::memory_order_release);
            op->m_finished.store(true, std::memory_order_release);
            op->m_body = nullptr;
        }
        dropped.clear();
    }

    void didChange()
    {
        changed.notify_all();
        bool isClosed;
        {
            std::lock_guard lock(mutex);
            isClosed = closed;
        }
        if (!isClosed)
            countObservers.post(kCountChanged);
    }

    void discard(Operation* op)
    {
        Operations dropped;
        {
            std::lock_guard lock(mutex);
            auto it = std::find_if(pending.begin(), pending.end(), [op](const auto& p) { return p.get() == op; });
            if (it == pending.end())
                return;
            dropped.push_back(std::move(*it));
            pending.erase(it);
        }
        finishDropped(dropped);
        didChange();
    }

    // Waits until done() holds or the deadline passes; whether done() holds.
    // The main thread keeps running the synchronous hops that operations make
    // to it meanwhile.
    template <class Done>
    bool wait(std::unique_lock<std::mutex>& lock, Done done,
              std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max())
    {
        if (!isMainThread()) {
            if (deadline == std::chrono::steady_clock::time_point::max()) {
                changed.wait(lock, done);
                return true;
            }
            return changed.wait_until(lock, deadline, done);
        }
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            lock.unlock();
            const bool ranHop = detail::runWaitingMainSyncHops();
            lock.lock();
            if (!ranHop && !done())
                changed.wait_for(lock, std::chrono::milliseconds(1));
        }
        return true;
    }
};

thread_local const OperationQueueState* OperationQueueState::current = nullptr;

Operation::Operation(Body body, std::weak_ptr<OperationQueueState> queue)
    : m_body(std::move(body)), m_queue(std::move(queue))
{
}

void Operation::cancel()
{
    m_cancelled.store(true, std::memory_order_release);
    if (auto queue = m_queue.lock())
        queue->discard(this);
}

OperationQueue::OperationQueue(QString name, int maxConcurrent, bool suspended)
    : m_name(name), m_state(std::make_shared<OperationQueueState>(std::move(name), maxConcurrent, suspended))
{
}

OperationQueue::~OperationQueue()
{
    Operations dropped;
    {
        std::unique_lock lock(m_state->mutex);
        m_state->closed = true;
        for (auto& op : m_state->running)
            op->m_cancelled.store(true, std::memory_order_release);
        dropped.assign(std::make_move_iterator(m_state->pending.begin()),
                       std::make_move_iterator(m_state->pending.end()));
        m_state->pending.clear();
        lock.unlock();
        m_state->finishDropped(dropped);
        lock.lock();
        const size_t self = OperationQueueState::current == m_state.get() ? 1 : 0;
        m_state->wait(lock, [&] { return m_state->running.size() <= self; });
    }
}

std::shared_ptr<Operation> OperationQueue::addReadOperation(Operation::Body body)
{
    return add(std::move(body), true);
}

std::shared_ptr<Operation> OperationQueue::addOperation(Operation::Body body)
{
    return add(std::move(body), false);
}

std::shared_ptr<Operation> OperationQueue::add(Operation::Body body, bool read)
{
    std::shared_ptr<Operation> op(new Operation(std::move(body), m_state));
    op->m_read = read;
    Operations dropped;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->closed) {
            dropped.push_back(op);
        } else {
            m_state->pending.push_back(op);
            m_state->startReady(dropped);
        }
    }
    m_state->finishDropped(dropped);
    m_state->didChange();
    return op;
}

void OperationQueue::setSuspended(bool suspended)
{
    Operations dropped;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->suspended = suspended;
        m_state->startReady(dropped);
    }
    m_state->finishDropped(dropped);
    m_state->didChange();
}

bool OperationQueue::isSuspended() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->suspended;
}

void OperationQueue::cancelAllOperations()
{
    Operations dropped;
    {
        std::lock_guard lock(m_state->mutex);
        for (auto& op : m_state->running)
            op->m_cancelled.store(true, std::memory_order_release);
        dropped.assign(std::make_move_iterator(m_state->pending.begin()),
                       std::make_move_iterator(m_state->pending.end()));
        m_state->pending.clear();
    }
    m_state->finishDropped(dropped);
    m_state->didChange();
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    waitUntilAllOperationsAreFinished(std::chrono::steady_clock::time_point::max());
}

bool OperationQueue::waitUntilAllOperationsAreFinished(std::chrono::steady_clock::time_point deadline)
{
    if (OperationQueueState::current == m_state.get())
        return true;
    std::unique_lock lock(m_state->mutex);
    return m_state->wait(lock, [&] { return m_state->pending.empty() && m_state->running.empty(); }, deadline);
}

int OperationQueue::operationCount() const
{
    return m_state->count();
}

void OperationQueue::observeOperationCount(QObject* context, std::function<void(int)> fn)
{
    // The count is read when the call runs, so the last call always sees the
    // final count whatever order the changes were posted in.
    std::weak_ptr<OperationQueueState> weak = m_state;
    m_state->countObservers.addObserver(kCountChanged, nullptr, context, [weak, fn = std::move(fn)](const Notification&) {
        if (auto state = weak.lock())
            fn(state->count());
    });
}

QString OperationQueue::currentQueueName()
{
    const auto* state = OperationQueueState::current;
    return state ? state->name : QString();
}

int OperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->maxConcurrent;
}

void OperationQueue::setMaxConcurrentOperationCount(int count)
{
    Operations dropped;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->maxConcurrent = count < 1 ? DefaultMaxConcurrentOperationCount : count;
        m_state->startReady(dropped);
    }
    m_state->finishDropped(dropped);
    m_state->didChange();
}

int OperationQueue::maxConcurrentReadCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->maxReads;
}

void OperationQueue::setMaxConcurrentReadCount(int count)
{
    Operations dropped;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->maxReads = count;
        m_state->startReady(dropped);
    }
    m_state->finishDropped(dropped);
    m_state->didChange();
}

} // namespace qy::platform
