#include "platform/dispatch.h"

#include "support/event_loop.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace qy::platform;

namespace {

bool onMainThreadNow()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

TEST(Dispatch, OnMainRunsLaterOnTheMainThreadInOrder)
{
    std::vector<int> order;
    for (int i = 0; i < 5; ++i)
        onMain([&order, i] {
            EXPECT_TRUE(onMainThreadNow());
            order.push_back(i);
        });
    EXPECT_TRUE(order.empty()) << "onMain ran inline";
    ASSERT_TRUE(qy::test::waitUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 2, 3, 4 }));
}

TEST(Dispatch, HopsFromOtherThreadsReachTheMainThread)
{
    std::atomic<int> ranOnMain = 0;
    std::atomic<bool> delayedRan = false;
    std::thread plain([&] {
        onMain([&] { ranOnMain += onMainThreadNow(); });
        onMainAfter(1, [&] { delayedRan = onMainThreadNow(); });
    });
    onBackground([&] {
        EXPECT_FALSE(isMainThread());
        onMain([&] { ranOnMain += onMainThreadNow(); });
    });
    plain.join();
    ASSERT_TRUE(qy::test::waitUntil([&] { return ranOnMain == 2 && delayedRan; }));
}

// Plain data, no atomics: what a thread wrote before handing work on is what
// the work reads, and so on back to the main thread. In the ThreadSanitizer
// build a hand-off it cannot see fails this test.
TEST(Dispatch, HandedWorkSeesWhatWasWrittenBeforeTheHandOff)
{
    struct Relay {
        QString text;
        QString seenInBackground;
        QString seenOnMain;
        bool back = false;
    };
    auto relay = std::make_shared<Relay>();
    relay->text = QStringLiteral("from main");
    onBackground([relay] {
        relay->seenInBackground = relay->text;
        relay->text = QStringLiteral("from the background");
        onMain([relay] {
            relay->seenOnMain = relay->text;
            relay->back = true;
        });
    });
    ASSERT_TRUE(qy::test::waitUntil([&] { return relay->back; }));
    EXPECT_EQ(relay->seenInBackground, "from main");
    EXPECT_EQ(relay->seenOnMain, "from the background");
}

TEST(Dispatch, DelayedBlocksRunAfterTheOnesQueuedWithoutDelay)
{
    std::vector<QString> order;
    onMainAfter(20, [&] { order.push_back("late"); });
    onMain([&] { order.push_back("now"); });
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(qy::test::waitUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<QString> { "now", "late" }));
}

TEST(Dispatch, SyncHopRunsInlineOnMainAndWaitsFromElsewhere)
{
    EXPECT_TRUE(isMainThread());
    bool inline_ = false;
    onMainSync([&] { inline_ = true; });
    EXPECT_TRUE(inline_);

    // From a background thread: the call returns only after the main thread
    // ran the block, and a nested hop inside it runs inline instead of
    // waiting for itself.
    std::atomic<int> steps = 0;
    std::atomic<bool> returned = false;
    onBackground([&] {
        int seen = 0;
        onMainSync([&] {
            EXPECT_TRUE(onMainThreadNow());
            onMainSync([&] { seen = ++steps; });
            ++steps;
        });
        EXPECT_EQ(seen, 1);
        EXPECT_EQ(steps.load(), 2);
        returned = true;
    });
    ASSERT_TRUE(qy::test::waitUntil([&] { return returned.load(); }));
}

TEST(Dispatch, BackgroundBlocksRunOffTheMainThread)
{
    std::atomic<int> offMain = 0;
    for (int i = 0; i < 8; ++i)
        onBackground([&] { offMain += !isMainThread(); });
    ASSERT_TRUE(qy::test::waitUntil([&] { return offMain == 8; }));
}

// Qt paints large areas by splitting the fill across its global thread pool
// and waiting for the parts on the main thread: background work, which may
// wait on a disk for minutes, leaves every thread of that pool free.
TEST(Dispatch, BackgroundBlocksLeaveQtsPaintingThreadsFree)
{
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    QSemaphore gate;
    std::atomic<int> waiting = 0;
    std::atomic<int> done = 0;
    for (int i = 0; i < threads; ++i)
        onBackground([&] {
            ++waiting;
            gate.acquire();
            ++done;
        });
    const bool allWaiting = qy::test::waitUntil([&] { return waiting == threads; });
    std::atomic<bool> painted = false;
    const bool started = allWaiting && QThreadPool::globalInstance()->tryStart([&] { painted = true; });
    gate.release(threads);
    EXPECT_TRUE(allWaiting);
    EXPECT_TRUE(started) << "the background work holds every thread Qt paints with";
    EXPECT_TRUE(qy::test::waitUntil([&] { return done == threads && (painted || !started); }));
}
