#include "platform/operation_queue.h"

#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "platform/thread_handoff.h"

#include <QCoreApplication>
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

// The operation whose body runs on this thread.
thread_local const Operation* tRunning = nullptr;

// Shared by every queue. Threads start on demand and end when idle; the bound
// is high because operations mostly wait on disks, and one volume's queue
// waiting on a slow disk must not hold back the others. Every queue is
// closed before the pool goes, so no work is handed to a pool being destroyed.
struct Pool {
    QThreadPool threads;

    Pool()
    {
        threads.setObjectName(QStringLiteral("OperationQueue"));
        threads.setMaxThreadCount(std::max(64, QThread::idealThreadCount() * 4));
        threads.setExpiryTimeout(30000);
    }
    ~Pool() { OperationQueue::closeAll(); }
};

QThreadPool& pool()
{
    static Pool instance;
    return instance.threads;
}

const QString kCountChanged = QStringLiteral("count");

using Operations = std::vector<std::shared_ptr<Operation>>;

// Every queue's state, for the end of the process. Never destroyed: queues
// held by statics end after static destruction has begun.
struct Registry {
    std::mutex mutex;
    std::vector<OperationQueueState*> states;
    bool ended = false;
};

Registry& registry()
{
    static auto* const instance = [] {
        // Applications and tests close their queues before the application
        // object goes; this is for the other ways out.
        qAddPostRoutine([] { OperationQueue::closeAll(); });
        return new Registry;
    }();
    return *instance;
}

} // namespace

// What a queue and the work it handed to the pool share. The queue owns it;
// each operation handed to the pool holds it too, until it has let go of it
// (see letGo), and operations reach it only weakly.
struct OperationQueueState : std::enable_shared_from_this<OperationQueueState> {
    explicit OperationQueueState(QString queueName, int max, bool isSuspended)
        : name(std::move(queueName)), maxConcurrent(max), suspended(isSuspended)
    {
    }
    ~OperationQueueState()
    {
        auto& all = registry();
        std::lock_guard lock(all.mutex);
        all.states.erase(std::find(all.states.begin(), all.states.end(), this));
    }

    const QString name;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Operation>> pending;
    Operations running;
    // Operations handed to the pool that still hold the state.
    int working = 0;
    int maxConcurrent;
    int maxReads = 1;
    bool suspended;
    bool closed = false;
    // Cleared when the queue was destroyed from inside one of its own
    // operations: that operation ends the state when it lets go of it.
    bool owned = true;
    NotificationCenter countObservers;
    std::vector<ObserverToken> countObserverTokens;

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
            ++working;
            pool().start(platform::handedOver(
                [self = shared_from_this(), op]() mutable { work(std::move(self), std::move(op)); }));
        }
    }

    // One operation's turn on a pool thread: it runs, then lets go of the state.
    static void work(std::shared_ptr<OperationQueueState> self, std::shared_ptr<Operation> op)
    {
        self->run(op);
        op.reset();
        letGo(std::move(self));
    }

    // The last that a pool thread does with the state. While the queue is
    // owned, its reference goes under the lock, before the owner may see the
    // count fall: so the owner's waiting destructor ends the state, on its own
    // thread, and no pool thread touches it after. A state whose queue is gone
    // ends with its last operation, on that operation's thread.
    static void letGo(std::shared_ptr<OperationQueueState> self)
    {
        OperationQueueState* const state = self.get();
        std::unique_lock lock(state->mutex);
        --state->working;
        if (!state->owned && state->working == 0) {
            lock.unlock();
            self.reset();
            return;
        }
        self.reset(); // not the last: the owner or another operation holds it, and lets go under this lock
        state->changed.notify_all();
    }

    void run(const std::shared_ptr<Operation>& op)
    {
        const auto* outer = std::exchange(current, this);
        const Operation* outerOperation = std::exchange(tRunning, op.get());
        if (!op->isCancelled())
            op->m_body(*op);
        // The body's captures go now, on this thread and without the lock.
        op->m_body = nullptr;
        current = outer;
        tRunning = outerOperation;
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

    // What destroying the queue and the end of the process do first: nothing
    // starts any more, the queued operations are dropped and the running ones
    // cancelled.
    void close()
    {
        Operations dropped;
        {
            std::lock_guard lock(mutex);
            closed = true;
            for (auto& op : running)
                op->m_cancelled.store(true, std::memory_order_release);
            dropped.assign(std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
            pending.clear();
        }
        finishDropped(dropped);
        changed.notify_all();
    }

    // Waits until no operation handed to the pool holds the state but the
    // calling one, up to the deadline; whether none does.
    bool waitForWork(
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max())
    {
        std::unique_lock lock(mutex);
        const int self = current == this ? 1 : 0;
        return wait(lock, [&] { return working <= self; }, deadline);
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

const Operation* Operation::current()
{
    return tRunning;
}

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
    auto& all = registry();
    std::lock_guard lock(all.mutex);
    all.states.push_back(m_state.get());
    // Made after the end of the process began: born closed.
    m_state->closed = all.ended;
}

OperationQueue::~OperationQueue()
{
    m_state->close();
    // The observers go here, on the owner's thread, whichever thread the
    // state ends on.
    std::vector<ObserverToken> tokens;
    {
        std::lock_guard lock(m_state->mutex);
        tokens.swap(m_state->countObserverTokens);
    }
    for (const ObserverToken token : tokens)
        m_state->countObservers.removeObserver(token);
    m_state->waitForWork();
    std::lock_guard lock(m_state->mutex);
    m_state->owned = false;
}

QStringList OperationQueue::closeAll(std::chrono::steady_clock::time_point deadline)
{
    std::vector<std::shared_ptr<OperationQueueState>> states;
    {
        auto& all = registry();
        std::lock_guard lock(all.mutex);
        all.ended = true;
        for (OperationQueueState* state : all.states) {
            // One whose last reference went is ending and has no work left.
            if (auto held = state->weak_from_this().lock())
                states.push_back(std::move(held));
        }
    }
    for (const auto& state : states)
        state->close();
    QStringList busy;
    for (const auto& state : states) {
        if (!state->waitForWork(deadline))
            busy.append(state->name);
    }
    return busy;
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
    const ObserverToken token = m_state->countObservers.addObserver(
        kCountChanged, nullptr, context, [weak, fn = std::move(fn)](const Notification&) {
            if (auto state = weak.lock())
                fn(state->count());
        });
    std::lock_guard lock(m_state->mutex);
    m_state->countObserverTokens.push_back(token);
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
