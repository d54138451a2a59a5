/*
 * Checks when a BlockTimer runs its callback and when isValid() reports it as active. A timer is
 * either scheduled on creation or waits for schedule(), and it ends by firing once, by
 * invalidate() or with its context object. The callbacks count their runs, and the tests keep the
 * event loop turning to see whether the count still changes.
 */
#include "foundation/block_timer.h"

#include "support/event_loop.h"

#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace qy {
namespace {

TEST(BlockTimer, OneShotFiresOnce)
{
    int runs = 0;
    BlockTimer timer = BlockTimer::scheduledTimer(0.01, false, [&] { ++runs; });
    EXPECT_TRUE(timer.isValid());
    ASSERT_TRUE(test::waitUntil([&] { return runs == 1; }));
    EXPECT_FALSE(timer.isValid());
    // Keeps processing events after the first run, so a second one would be counted.
    QTest::qWait(100);
    EXPECT_EQ(runs, 1);
}

TEST(BlockTimer, AnUnscheduledTimerWaitsUntilScheduled)
{
    int runs = 0;
    BlockTimer timer = BlockTimer::timer(0.01, false, [&] { ++runs; });
    EXPECT_FALSE(timer.isValid());
    QTest::qWait(60);
    EXPECT_EQ(runs, 0);
    timer.schedule();
    EXPECT_TRUE(timer.isValid());
    ASSERT_TRUE(test::waitUntil([&] { return runs == 1; }));
}

TEST(BlockTimer, RepeatingFiresUntilInvalidated)
{
    int runs = 0;
    BlockTimer timer = BlockTimer::scheduledTimer(0.005, true, [&] { ++runs; });
    ASSERT_TRUE(test::waitUntil([&] { return runs >= 3; }));
    EXPECT_TRUE(timer.isValid());
    timer.invalidate();
    EXPECT_FALSE(timer.isValid());
    // The count is taken after invalidate(), so any later increase is a run that should not have
    // happened.
    const int stoppedAt = runs;
    QTest::qWait(50);
    EXPECT_EQ(runs, stoppedAt);
}

TEST(BlockTimer, DiesWithItsContext)
{
    int runs = 0;
    auto context = std::make_unique<QObject>();
    BlockTimer timer = BlockTimer::scheduledTimer(0.005, true, [&] { ++runs; }, context.get());
    // Destroying the context ends the timer before it has fired. Calling invalidate() afterwards
    // must be harmless.
    context.reset();
    EXPECT_FALSE(timer.isValid());
    timer.invalidate();
    QTest::qWait(50);
    EXPECT_EQ(runs, 0);
}

} // namespace
} // namespace qy
