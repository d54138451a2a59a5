#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class QObject;

namespace qy::platform {

class OperationQueue;
struct OperationQueueState;

// One unit of work of an OperationQueue. The body sees its own cancellation
// through isCancelled() and is expected to return early when set. The body and
// what it captures are released as soon as it has run or been dropped, so a
// body may capture an owner that keeps the Operation.
class Operation {
public:
    using Body = std::function<void(Operation&)>;

    bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
    bool isFinished() const { return m_finished.load(std::memory_order_acquire); }
    // The operation whose body runs on the calling thread, or null: work deep
    // inside a body (a walk of a folder tree) sees its cancellation without
    // being handed the operation. It lives at least until its body returns.
    static const Operation* current();
    // Marks the operation cancelled. One that has not started yet is dropped
    // from its queue and never runs; a running one keeps running until its
    // body returns.
    void cancel();

private:
    friend class OperationQueue;
    friend struct OperationQueueState;
    Operation(Body body, std::weak_ptr<OperationQueueState> queue);

    Body m_body;
    std::weak_ptr<OperationQueueState> m_queue;
    bool m_read = false;
    std::atomic<bool> m_cancelled { false };
    std::atomic<bool> m_finished { false };
};

// A queue of operations run on a shared private thread pool (no thread per
// queue; the pool has up to 64 threads or four per core, whichever is more,
// as operations mostly wait on disks), at most maxConcurrentOperationCount at a time, started in the order
// they were added; with 1 (serial) they run one after the other in FIFO order.
// Operations may be added from any thread, including from an operation of the
// same queue.
//
// Its end: the queue owns what it shares with its work. Destroying it drops
// the operations not started, cancels the running ones and waits for them to
// return and let go of the queue, so nothing of the queue is left behind or
// touched after the destructor returns; destroyed from inside one of its own
// operations, it cannot wait for that one, which then ends what remains of
// the queue when it returns. The process closes every queue the same way
// before its application object goes (closeAll()): no operation runs while
// the process ends.
//
// Blocking: waitUntilAllOperationsAreFinished() and the destructor block the
// calling thread. On the main thread they still run the onMainSync() hops of
// the waited operations, so those do not deadlock; nothing else (events,
// onMain() blocks, timers) is processed while waiting, so operations must not
// wait for those while the main thread waits for them.
class OperationQueue {
public:
    // Lets the queue choose: QThread::idealThreadCount() operations at once.
    static constexpr int DefaultMaxConcurrentOperationCount = -1;

    explicit OperationQueue(QString name, int maxConcurrent = 1, bool suspended = false);
    // Cancels every operation, drops the ones not started and waits for the
    // running ones to return (except the calling one when destroyed from
    // inside one of its own operations). Its count observers are removed.
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    // The end of the process, before the application object goes: closes
    // every queue, as destroying it would, and waits for the running
    // operations to return, up to the deadline. Queues made afterwards start
    // closed. Answers the names of the queues whose operations were still
    // running at the deadline (none when all returned).
    static QStringList closeAll(
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

    // Adds an operation and returns it (for cancelling or checking it). After
    // the queue began to be destroyed or was closed at the end of the
    // process, the operation comes back cancelled and never runs.
    std::shared_ptr<Operation> addOperation(Operation::Body body);
    // Adds an operation that only reads: consecutive reads run side by side,
    // up to maxConcurrentReadCount, while every other operation runs alone
    // (it waits for the reads before it, and the reads after it wait for it).
    // The order of the queue is kept between reads and other operations.
    std::shared_ptr<Operation> addReadOperation(Operation::Body body);

    // A suspended queue starts no new operation; running ones go on.
    void setSuspended(bool suspended);
    bool isSuspended() const;

    // Cancels the running operations and drops the ones not started.
    void cancelAllOperations();

    // Blocks until no operation is queued or running. Waits forever on a
    // suspended queue holding operations. Called from inside one of this
    // queue's own operations it returns at once (it would wait for itself).
    void waitUntilAllOperationsAreFinished();
    // The same, giving up at the deadline: whether every operation finished.
    bool waitUntilAllOperationsAreFinished(std::chrono::steady_clock::time_point deadline);

    // Operations added and not finished yet (queued and running).
    int operationCount() const;

    // Calls fn with the operation count on the context's thread after each
    // change: at once when the change happens on that thread, queued otherwise
    // (the count is read when fn runs, so the last call sees the final count).
    // Stops when the context is destroyed or the queue is.
    void observeOperationCount(QObject* context, std::function<void(int)> fn);

    const QString& name() const { return m_name; }
    // The name of the queue whose operation runs on the calling thread, or an
    // empty string.
    static QString currentQueueName();
    int maxConcurrentOperationCount() const;
    // A count below 1 means DefaultMaxConcurrentOperationCount.
    void setMaxConcurrentOperationCount(int count);
    // Reads that may run at once (1, the default, runs them one at a time;
    // below 1 means QThread::idealThreadCount()).
    int maxConcurrentReadCount() const;
    void setMaxConcurrentReadCount(int count);

private:
    std::shared_ptr<Operation> add(Operation::Body body, bool read);

    QString m_name;
    std::shared_ptr<OperationQueueState> m_state;
};

} // namespace qy::platform
