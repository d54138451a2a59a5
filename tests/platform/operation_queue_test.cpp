/*
 * Tests OperationQueue by giving it bodies that record when they start, block on demand or watch
 * for cancellation, and then comparing the records. Gate keeps operations running while a test
 * looks at the queue, and Recorder notes the start order and the highest number running together.
 * Most tests follow one path: add work, wait for a known state, change a limit, suspend, cancel or
 * destroy, then wait for the queue and check. The last ones cover the release of captures, threads
 * and operations, and a child process that ends while its queues are still busy.
 */
#include "platform/operation_queue.h"

#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "support/event_loop.h"
#include "support/run_tool.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace qy::platform;
using qy::test::waitUntil;

namespace {

// Holds operations until opened.
class Gate {
public:
    // The flag is set under the mutex so a waiter cannot check it, miss the notification and then
    // sleep for good. The gate never closes again, so operations that arrive later go straight
    // through.
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_open; });
    }
    // Waits until opened or the operation is cancelled.
    void passUnlessCancelled(const Operation& op)
    {
        std::unique_lock lock(m_mutex);
        // Cancelling an operation does not signal m_cv, so the wait is cut into 1 ms steps to
        // notice it.
        while (!m_open && !op.isCancelled())
            m_cv.wait_for(lock, std::chrono::milliseconds(1));
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// Records the order of operations and how many ran at once.
struct Recorder {
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> active = 0;
    std::atomic<int> maxActive = 0;

    // Raises maxActive without a lock. A failed exchange reloads seen, and the loop ends once the
    // stored peak is at least now: with now 3 and seen 2 it tries to store 3, and if another
    // thread got there first, seen becomes 3 and nothing is left to do.
    void enter(int i)
    {
        const int now = ++active;
        int seen = maxActive;
        while (now > seen && !maxActive.compare_exchange_weak(seen, now)) { }
        // Comes after the count, so an operation listed in order has already been counted as
        // active.
        std::lock_guard lock(mutex);
        order.push_back(i);
    }
    void leave() { --active; }
    // Returns a copy taken under the lock, so tests may look while operations are still being
    // added to order.
    std::vector<int> snapshot()
    {
        std::lock_guard lock(mutex);
        return order;
    }
};

std::vector<int> iota(int n)
{
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = i;
    return v;
}

// Linux lists each thread of the process as a directory under /proc/self/task, so counting
// directories counts threads.
int threadsInProcess()
{
    return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

} // namespace

TEST(OperationQueue, SerialQueueRunsOneAtATimeInFifoOrder)
{
    OperationQueue queue("serial");
    EXPECT_EQ(queue.name(), "serial");
    EXPECT_EQ(queue.maxConcurrentOperationCount(), 1);
    Recorder rec;
    for (int i = 0; i < 300; ++i)
        queue.addOperation([&rec, i](Operation&) {
            rec.enter(i);
            rec.leave();
        });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(rec.snapshot(), iota(300));
    // The order alone would not reveal two bodies overlapping; the peak does.
    EXPECT_EQ(rec.maxActive.load(), 1);
    EXPECT_EQ(queue.operationCount(), 0);
}

TEST(OperationQueue, RunsAtMostMaxConcurrentOperations)
{
    for (int max : { 1, 2, 3, 5 }) {
        SCOPED_TRACE(max);
        OperationQueue queue("bounded", max);
        Recorder rec;
        Gate gate;
        for (int i = 0; i < 12; ++i)
            queue.addOperation([&, i](Operation&) {
                rec.enter(i);
                gate.pass();
                rec.leave();
            });
        // The gate holds each body inside, so active climbs to the limit and stays there.
        ASSERT_TRUE(waitUntil([&] { return rec.active == max; }));
        // Running operations count too: all 12 are still unfinished, whatever the limit.
        EXPECT_EQ(queue.operationCount(), 12);
        gate.open();
        queue.waitUntilAllOperationsAreFinished();
        // Equality checks both sides: the limit is never passed, and it is really used.
        EXPECT_EQ(rec.maxActive.load(), max);
        EXPECT_EQ(rec.snapshot().size(), 12u);
    }
}

TEST(OperationQueue, ReadsRunSideBySideAndEveryOtherOperationAloneInOrder)
{
    OperationQueue queue("disk");
    // The read limit is separate from the operation limit, which keeps its default here.
    queue.setMaxConcurrentReadCount(3);
    EXPECT_EQ(queue.maxConcurrentReadCount(), 3);
    // reads 0-4, a write 5, reads 6-7, a write 8
    Recorder rec;
    Gate gate;
    std::mutex mutex;
    std::vector<std::pair<int, int>> activeAtStart; // operation, operations running when it started
    auto body = [&](int i) {
        return [&, i](Operation&) {
            rec.enter(i);
            {
                std::lock_guard lock(mutex);
                activeAtStart.emplace_back(i, rec.active.load());
            }
            // Reads 0-4 are held so that they pile up against the limit; the later operations need
            // no gate, as they cannot start before those reads are done.
            if (i < 5)
                gate.pass();
            rec.leave();
        };
    };
    for (int i = 0; i < 9; ++i) {
        if (i == 5 || i == 8)
            queue.addOperation(body(i));
        else
            queue.addReadOperation(body(i));
    }
    ASSERT_TRUE(waitUntil([&] { return rec.snapshot().size() == 3; }));
    // Time for a fourth read to start wrongly; the check after it would otherwise pass merely by
    // being early.
    QThread::msleep(20);
    EXPECT_EQ(rec.snapshot().size(), 3u); // the limit holds the other reads back
    gate.open();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(rec.maxActive.load(), 3);
    const std::vector<int> order = rec.snapshot();
    ASSERT_EQ(order.size(), 9u);
    // The writes start after every read before them, and the reads after a
    // write start after it.
    auto position = [&](int i) { return std::find(order.begin(), order.end(), i) - order.begin(); };
    for (int read = 0; read < 5; ++read)
        EXPECT_LT(position(read), position(5));
    EXPECT_LT(position(5), position(6));
    EXPECT_LT(position(5), position(7));
    // Reads 6 and 7 may run in either order, so each is compared with the writes around it and not
    // with the other.
    EXPECT_LT(position(7), position(8));
    EXPECT_LT(position(6), position(8));
    // A read may see up to three running, itself included, so just the writes are held to 1.
    for (const auto& [i, active] : activeAtStart) {
        if (i == 5 || i == 8) {
            EXPECT_EQ(active, 1) << i << " ran beside another operation";
        }
    }

    // One read at a time by default: a serial queue stays serial.
    OperationQueue serial("serial");
    Recorder one;
    for (int i = 0; i < 20; ++i)
        serial.addReadOperation([&one, i](Operation&) {
            one.enter(i);
            // Makes each body last long enough for an overlap to show in maxActive.
            QThread::usleep(200);
            one.leave();
        });
    serial.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(one.snapshot(), iota(20));
    EXPECT_EQ(one.maxActive.load(), 1);
}

TEST(OperationQueue, RaisingTheLimitStartsWaitingOperations)
{
    OperationQueue queue("raised", 1);
    Recorder rec;
    Gate gate;
    for (int i = 0; i < 4; ++i)
        queue.addOperation([&, i](Operation&) {
            rec.enter(i);
            gate.pass();
            rec.leave();
        });
    ASSERT_TRUE(waitUntil([&] { return rec.active == 1; }));
    // The first operation is still held at the gate, so the two further starts must come from
    // raising the limit, not from an operation finishing.
    queue.setMaxConcurrentOperationCount(3);
    EXPECT_TRUE(waitUntil([&] { return rec.active == 3; }));
    // Zero selects the default limit instead of stopping the queue.
    queue.setMaxConcurrentOperationCount(0);
    EXPECT_EQ(queue.maxConcurrentOperationCount(), OperationQueue::DefaultMaxConcurrentOperationCount);
    gate.open();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(rec.snapshot().size(), 4u);
}

TEST(OperationQueue, SuspendedQueueStartsNothingUntilResumed)
{
    OperationQueue queue("suspended", 1, true);
    EXPECT_TRUE(queue.isSuspended());
    Recorder rec;
    for (int i = 0; i < 3; ++i)
        queue.addOperation([&rec, i](Operation&) {
            rec.enter(i);
            rec.leave();
        });
    // Give a runaway start the chance to show: a background round trip.
    std::atomic<bool> roundTrip = false;
    // The background work started after the operations were added, so its completion gives a
    // wrongly started operation time to appear.
    onBackground([&] { roundTrip = true; });
    ASSERT_TRUE(waitUntil([&] { return roundTrip.load(); }));
    EXPECT_TRUE(rec.snapshot().empty());
    EXPECT_EQ(queue.operationCount(), 3);

    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(rec.snapshot(), iota(3));
}

TEST(OperationQueue, SuspendingLetsTheRunningOperationFinishAndHoldsTheRest)
{
    OperationQueue queue("held");
    Gate gate;
    std::atomic<int> ran = 0;
    auto first = queue.addOperation([&](Operation&) {
        gate.pass();
        ++ran;
    });
    queue.addOperation([&](Operation&) { ++ran; });
    queue.addOperation([&](Operation&) { ++ran; });
    queue.setSuspended(true);
    gate.open();
    // Waits for this one operation, not for the queue, which still holds two others.
    ASSERT_TRUE(waitUntil([&] { return first->isFinished(); }));
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(queue.operationCount(), 2);
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran.load(), 3);
}

TEST(OperationQueue, CancelAllStopsTheRunningOperationAndDropsTheRest)
{
    OperationQueue queue("cancelled");
    Gate gate;
    std::atomic<bool> started = false;
    std::atomic<bool> sawCancel = false;
    auto running = queue.addOperation([&](Operation& op) {
        started = true;
        // This test never opens the gate, so the body can end only by being cancelled.
        gate.passUnlessCancelled(op);
        sawCancel = op.isCancelled();
    });
    std::atomic<int> pendingRan = 0;
    std::vector<std::shared_ptr<Operation>> pending;
    for (int i = 0; i < 4; ++i)
        pending.push_back(queue.addOperation([&](Operation&) { ++pendingRan; }));
    // Without this wait the cancel could drop the first operation before it ran, and sawCancel
    // would stay false.
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));

    queue.cancelAllOperations();
    // The running operation may or may not have returned by now, so the count is 1 or 0; the four
    // pending ones must already be gone.
    EXPECT_LE(queue.operationCount(), 1);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(sawCancel);
    EXPECT_TRUE(running->isFinished());
    EXPECT_EQ(pendingRan.load(), 0);
    // A dropped operation reports both states although its body never ran, so code waiting for
    // isFinished is not left hanging.
    for (const auto& op : pending)
        EXPECT_TRUE(op->isCancelled() && op->isFinished());

    // The queue goes on working after a cancel.
    std::atomic<bool> later = false;
    queue.addOperation([&](Operation&) { later = true; });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(later);
}

TEST(OperationQueue, CancellingOneQueuedOperationSkipsOnlyIt)
{
    // Starting suspended guarantees that operation 2 is still queued when it is cancelled.
    OperationQueue queue("one", 1, true);
    Recorder rec;
    std::vector<std::shared_ptr<Operation>> ops;
    for (int i = 0; i < 4; ++i)
        ops.push_back(queue.addOperation([&rec, i](Operation&) {
            rec.enter(i);
            rec.leave();
        }));
    ops[2]->cancel();
    // The cancelled operation leaves the count at once, from 4 to 3, even though the queue is
    // suspended.
    EXPECT_EQ(queue.operationCount(), 3);
    EXPECT_TRUE(ops[2]->isFinished());
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(rec.snapshot(), (std::vector<int> { 0, 1, 3 }));
}

TEST(OperationQueue, WaitingOnASuspendedQueueReturnsOnceItsOperationsAreCancelled)
{
    OperationQueue queue("parked", 1, true);
    std::atomic<int> ran = 0;
    for (int i = 0; i < 3; ++i)
        queue.addOperation([&](Operation&) { ++ran; });
    queue.cancelAllOperations();
    EXPECT_EQ(queue.operationCount(), 0);
    queue.waitUntilAllOperationsAreFinished();
    // Resuming must not bring dropped operations back, hence the second wait before the check.
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran.load(), 0);
}

TEST(OperationQueue, OperationsAddFollowUpsToTheirOwnQueue)
{
    OperationQueue queue("chain");
    Recorder rec;
    // A std::function so that the lambda can call itself by name. Each body captures step by
    // reference, so step must live until the chain ends.
    std::function<void(int)> step = [&](int i) {
        queue.addOperation([&, i](Operation&) {
            rec.enter(i);
            // Waiting from inside must not wait for itself.
            queue.waitUntilAllOperationsAreFinished();
            EXPECT_EQ(OperationQueue::currentQueueName(), "chain");
            // The follow-up is added before this body returns, so the queue is not empty between
            // links and the outer wait covers all ten: 0 adds 1, and so on until 9 adds nothing.
            if (i < 9)
                step(i + 1);
            rec.leave();
        });
    };
    step(0);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(rec.snapshot(), iota(10));
    // The name is set only inside an operation; on the test's own thread it is empty.
    EXPECT_TRUE(OperationQueue::currentQueueName().isEmpty());
}

TEST(OperationQueue, MainThreadWaitStillServesSyncHopsOfTheOperations)
{
    for (bool waitByDestroying : { false, true }) {
        SCOPED_TRACE(waitByDestroying);
        auto queue = std::make_unique<OperationQueue>("hops", 2);
        // Needs no lock, because the appends all run on the main thread.
        std::vector<int> onMainOrder;
        // onMainSync blocks the operation until the main thread has run the lambda. If the main
        // thread waited for the queue without serving such calls, each would wait for the other
        // for ever.
        for (int i = 0; i < 6; ++i)
            queue->addOperation([&, i](Operation&) { onMainSync([&] { onMainOrder.push_back(i); }); });
        if (waitByDestroying) {
            // Cancelling does not stop bodies already running.
            queue.reset();
            // Operations still queued are dropped by the destructor, so fewer than six may have
            // run.
            EXPECT_LE(onMainOrder.size(), 6u);
        } else {
            queue->waitUntilAllOperationsAreFinished();
            EXPECT_EQ(onMainOrder.size(), 6u);
        }
    }
}

TEST(OperationQueue, DestroyingABusyQueueCancelsAndWaits)
{
    auto queue = std::make_unique<OperationQueue>("busy", 2);
    // unique_ptr::reset clears its pointer before deleting, so the bodies need this copy to reach
    // the queue during its destruction.
    OperationQueue* raw = queue.get();
    std::atomic<int> started = 0;
    std::atomic<int> returned = 0;
    std::atomic<int> pendingRan = 0;
    std::shared_ptr<Operation> addedDuringTeardown;
    std::atomic<bool> added = false;
    for (int i = 0; i < 2; ++i)
        queue->addOperation([&](Operation& op) {
            ++started;
            // Nothing but cancellation ends these bodies, so the test hangs if the destructor
            // waits without cancelling first.
            while (!op.isCancelled())
                QThread::yieldCurrentThread();
            // The exchange lets just one of the two bodies add, so addedDuringTeardown has a
            // single writer.
            if (!added.exchange(true))
                addedDuringTeardown = raw->addOperation([&](Operation&) { ++pendingRan; });
            ++returned;
        });
    for (int i = 0; i < 5; ++i)
        queue->addOperation([&](Operation&) { ++pendingRan; });
    ASSERT_TRUE(waitUntil([&] { return started == 2; }));

    queue.reset();
    // Both bodies had returned before the destructor did; otherwise they would go on using a queue
    // that is gone.
    EXPECT_EQ(returned.load(), 2);
    EXPECT_EQ(pendingRan.load(), 0);
    ASSERT_TRUE(addedDuringTeardown);
    // Adding to a queue being destroyed still gives back an operation, but a cancelled one whose
    // body does not run.
    EXPECT_TRUE(addedDuringTeardown->isCancelled());
}

TEST(OperationQueue, AQueueDestroyedFromItsOwnOperationDoesNotWaitForIt)
{
    auto queue = std::make_shared<OperationQueue>("self");
    std::atomic<bool> holding = false;
    std::atomic<bool> released = false;
    std::atomic<bool> done = false;
    std::atomic<int> laterRan = 0;
    // Captures a weak reference, so the operation owns the queue only from lock() on, once it is
    // running.
    queue->addOperation([&, owner = std::weak_ptr<OperationQueue>(queue)](Operation& op) {
        auto self = owner.lock();
        self->addOperation([&](Operation&) { ++laterRan; });
        holding = true;
        // Holds on until the test has dropped its own reference, which makes self the last owner.
        while (!released)
            QThread::yieldCurrentThread();
        self.reset(); // the last owner: the queue is destroyed here
        // The operation outlives its queue while its body runs, and must report the cancellation.
        // A false here would keep the wait below from succeeding.
        done = op.isCancelled();
    });
    ASSERT_TRUE(waitUntil([&] { return holding.load(); }));
    queue.reset();
    released = true;
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    EXPECT_EQ(laterRan.load(), 0);
}

TEST(OperationQueue, ReportsItsCountOnTheObserversThread)
{
    auto context = std::make_unique<QObject>();
    OperationQueue queue("observed", 1, true);
    std::vector<int> counts;
    queue.observeOperationCount(context.get(), [&](int count) {
        EXPECT_TRUE(isMainThread());
        counts.push_back(count);
    });
    for (int i = 0; i < 3; ++i)
        queue.addOperation([](Operation&) { });
    // Checked without turning the event loop: the additions happen on the observer's own thread,
    // so each count is reported directly.
    EXPECT_EQ(counts, (std::vector<int> { 1, 2, 3 }));
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    // The falling counts come from pool threads and are queued to this one, so the test waits for
    // the final 0 and does not fix the steps before it.
    ASSERT_TRUE(waitUntil([&] { return !counts.empty() && counts.back() == 0; }));

    context.reset();
    counts.clear();
    queue.addOperation([](Operation&) { });
    queue.waitUntilAllOperationsAreFinished();
    // Gives a report queued by mistake the chance to arrive.
    QCoreApplication::processEvents();
    EXPECT_TRUE(counts.empty());
}

TEST(OperationQueue, ReleasesWhatABodyCapturesOnceItRanOrWasDropped)
{
    // An owner that keeps its operation while the body keeps the owner.
    struct Owner {
        std::shared_ptr<Operation> op;
    };
    OperationQueue queue("release", 1, true);
    std::weak_ptr<Owner> ran, dropped;
    // Each round builds a cycle: the owner holds the operation, whose body holds the owner. Once
    // the local pointer goes, the owner can be freed only if the body is released.
    for (auto* watch : { &ran, &dropped }) {
        auto owner = std::make_shared<Owner>();
        owner->op = queue.addOperation([owner](Operation&) { });
        *watch = owner;
    }
    // The temporary from lock() lasts to the end of this statement, so the owner can be gone by
    // the next line.
    dropped.lock()->op->cancel();
    EXPECT_TRUE(dropped.expired());
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(ran.expired());
}

TEST(OperationQueue, IdleQueuesHoldNoThreads)
{
    {
        // Let the shared pool exist before counting.
        OperationQueue warmUp("warm-up");
        warmUp.addOperation([](Operation&) { });
    }
    const int before = threadsInProcess();
    std::vector<std::unique_ptr<OperationQueue>> queues;
    for (int i = 0; i < 200; ++i)
        queues.push_back(std::make_unique<OperationQueue>(QString("volume %1").arg(i)));
    // At most, not exactly: idle pool threads may end in the meantime, but 200 queues must add
    // none.
    EXPECT_LE(threadsInProcess(), before);
}

// Queues dropped while their work runs, as a folder scanner with its count
// observer is when its source goes: once the destructor returns, no pool
// thread holds anything of the queue (what it ran is the caller's alone) and
// the observer's context may go at once. Some are dropped from inside their
// own operation, which ends the rest of the queue when it returns.
TEST(OperationQueue, QueuesDroppedWithWorkUnderWayLeaveNothingBehind)
{
    constexpr int kRunning = 3;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // Rounds 3, 7, 11 and so on drop the queue from inside, 50 of the 200.
        const bool fromInside = round % 4 == 3;
        auto context = std::make_unique<QObject>();
        auto queue = std::make_shared<OperationQueue>(QString("dropped %1").arg(round), kRunning);
        std::atomic<int> counted = 0;
        queue->observeOperationCount(context.get(), [&counted](int) { ++counted; });
        std::atomic<int> started = 0;
        std::atomic<bool> dropNow = false;
        std::atomic<bool> droppedInside = false;
        // The body holds its own strong reference, and is mutable so that it can reset it.
        if (fromInside)
            queue->addOperation([owner = queue, &started, &dropNow, &droppedInside](Operation&) mutable {
                ++started;
                while (!dropNow)
                    std::this_thread::yield();
                owner.reset(); // the last owner: the queue is destroyed here
                droppedInside = true;
            });
        std::vector<std::shared_ptr<Operation>> ops;
        // Always more than can run: three run and two wait, or, with the dropping operation in
        // front, two run and three wait.
        for (int i = 0; i < kRunning + 2; ++i)
            ops.push_back(queue->addOperation([&started](Operation& op) {
                ++started;
                while (!op.isCancelled())
                    std::this_thread::yield();
            }));
        ASSERT_TRUE(waitUntil([&] { return started == kRunning; }));
        // Destroys the queue in most rounds; when dropping from inside it only gives up the test's
        // reference, and the body still owns the queue.
        queue.reset();
        if (fromInside) {
            dropNow = true;
            ASSERT_TRUE(waitUntil([&] { return droppedInside.load(); }));
        }
        context.reset();
        for (const auto& op : ops) {
            EXPECT_TRUE(op->isFinished());
            // The one reference left is the one in ops.
            EXPECT_EQ(op.use_count(), 1) << "a pool thread still holds an operation of a dropped queue";
        }
    }
}

// Tells the child process which folder to leave its marks in.
const char* const kEndFolderVariable = "QY_QUEUE_END_FOLDER";

// Creates an empty file whose name is the message; the parent reads the results from the folder
// after the child has ended.
void mark(const QString& folder, const QString& name)
{
    QFile file(folder + '/' + name);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
}

// Run in a child process by the test below: returns while its queues still
// work, one of them a static made before the shared pool, another one its
// owner never destroys, with work hopping to the main thread and posting
// notifications to a center that ends with the process.
TEST(OperationQueueEndChild, DISABLED_ReturnsWithWorkUnderWay)
{
    const QString folder = qEnvironmentVariable(kEndFolderVariable);
    // Without the folder there is no parent to report to, so a direct run of the disabled tests
    // skips this one.
    if (folder.isEmpty())
        GTEST_SKIP() << "run by OperationQueue.TheProcessEndsCleanlyWithWorkUnderWay";
    // Static, because these must last beyond the test function to the end of the process, with
    // their bodies still running.
    static OperationQueue leftOver("left over", 2);
    static auto* const neverDestroyed = new OperationQueue("never destroyed");
    static std::atomic<int> started = 0;
    // Folder, name and step are copied into the body, which goes on after this function has
    // returned. The 3000 ms limit makes a missing cancel end in a "-not-cancelled" mark instead of
    // a child that never exits.
    const auto busy = [folder](const QString& name, const std::function<void()>& step) {
        return [folder, name, step](Operation& op) {
            ++started;
            QElapsedTimer clock;
            clock.start();
            while (!op.isCancelled() && clock.elapsed() < 3000)
                step();
            mark(folder, name + (op.isCancelled() ? "-cancelled" : "-not-cancelled"));
        };
    };
    for (int i = 0; i < 2; ++i)
        leftOver.addOperation(busy(QString("running-%1").arg(i), [] {
            NotificationCenter::defaultCenter().post(QStringLiteral("tick"));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }));
    // The two busy bodies fill the limit of 2, so these stay queued; a "queued-" mark would show
    // that one ran.
    for (int i = 0; i < 3; ++i)
        leftOver.addOperation([folder, i](Operation&) { mark(folder, QString("queued-%1").arg(i)); });
    neverDestroyed->addOperation(busy("hopping", [] { onMainSync([] {}); }));
    // Two on leftOver and one on neverDestroyed. All must be running before the return, or one
    // could be dropped unstarted and leave no mark.
    ASSERT_TRUE(waitUntil([&] { return started == 3; }));
}

// The end of a process with work still on its queues: the running work is
// cancelled and waited for while what it uses is still there, the queued
// work never runs, and the process exits cleanly.
TEST(OperationQueue, TheProcessEndsCleanlyWithWorkUnderWay)
{
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        qputenv(kEndFolderVariable, QFile::encodeName(folder.path()));
        // Runs this same test program again with just the child test selected; the child inherits
        // the folder variable from the environment.
        const int status = qy::test::runTool(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--gtest_filter=OperationQueueEndChild.*"),
                QStringLiteral("--gtest_also_run_disabled_tests") });
        qunsetenv(kEndFolderVariable);
        EXPECT_EQ(status, 0);
        QStringList marks = QDir(folder.path()).entryList(QDir::Files);
        marks.sort();
        // One comparison covers it all: a missing mark, a "-not-cancelled" one or a "queued-" one
        // each changes the string.
        EXPECT_EQ(marks.join(' ').toStdString(), "hopping-cancelled running-0-cancelled running-1-cancelled");
    }
}
