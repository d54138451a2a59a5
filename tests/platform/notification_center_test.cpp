/*
 * Drives NotificationCenter with small lambdas that count or log their calls, then compares the
 * tallies. An observer is chosen by notification name and by the address of the posted object, and
 * its context object settles which thread it runs on and how long it lives. Posting on the
 * context's own thread calls the observer before post returns. Posting from another thread queues
 * the call, so those tests turn the event loop through waitUntil before they check. Later tests
 * change the set of observers during delivery and from competing threads.
 */
#include "platform/notification_center.h"

#include "platform/dispatch.h"
#include "support/event_loop.h"

#include <QObject>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

using namespace qy::platform;
using qy::test::waitUntil;

namespace {

struct Item {
    virtual ~Item() = default;
    int value = 0;
};
struct Library : Item {
    QString name = "Lib";
};

} // namespace

TEST(NotificationCenter, MatchesNameAndSender)
{
    NotificationCenter center;
    QObject context;
    auto first = std::make_shared<Item>();
    auto second = std::make_shared<Item>();
    std::map<QString, int> calls;
    // The returned lambda copies key, because the reference would dangle once count returns; calls
    // is shared by reference.
    auto count = [&](const QString& key) { return [&calls, key](const Notification&) { ++calls[key]; }; };
    center.addObserver("Changed", nullptr, &context, count("changed from any"));
    center.addObserver("Changed", first.get(), &context, count("changed from first"));
    center.addObserver("", nullptr, &context, count("everything"));
    center.addObserver("", second.get(), &context, count("everything from second"));
    center.addObserver("Removed", nullptr, &context, count("removed"));

    center.post("Changed", first);
    center.post("Changed", second);
    center.post("Added");

    // An entry appears in calls on an observer's first call, so comparing whole maps also proves
    // that "removed" was not called: it would add a fifth key. "Changed" is posted twice, once
    // with first, hence 2 and 1.
    const std::map<QString, int> expected {
        { "changed from any", 2 }, { "changed from first", 1 }, { "everything", 3 }, { "everything from second", 1 }
    };
    EXPECT_EQ(calls, expected);
}

TEST(NotificationCenter, CarriesTheObjectAsTheTypeObserversExpect)
{
    NotificationCenter center;
    QObject context;
    // Held as Item although the object is a Library, so the type it is posted as is the base.
    std::shared_ptr<Item> asItem = std::make_shared<Library>();
    asItem->value = 7;
    std::shared_ptr<Item> received;
    QVariantMap info;
    center.addObserver("RootItemChanged", asItem.get(), &context, [&](const Notification& n) {
        received = n.objectAs<Item>();
        info = n.userInfo;
    });
    center.post("RootItemChanged", asItem, { { "path", "/x" } });
    ASSERT_EQ(received, asItem);
    EXPECT_EQ(received->value, 7);
    // The downcast is valid because the object was made as a Library; reading name shows the whole
    // object arrived, not a sliced Item.
    EXPECT_EQ(std::static_pointer_cast<Library>(received)->name, "Lib");
    EXPECT_EQ(info.value("path").toString(), "/x");
}

// An observer asking for another type than the one posted gets nothing, not
// a pointer to an object of the wrong class.
TEST(NotificationCenter, AnObjectIsHandedOutOnlyAsTheTypeItWasPostedAs)
{
    struct Event {
        QString title = "Day 1";
    };
    NotificationCenter center;
    QObject context;
    std::vector<Notification> received;
    center.addObserver("Updated", nullptr, &context, [&](const Notification& n) { received.push_back(n); });
    auto library = std::make_shared<Library>();
    auto event = std::make_shared<Event>();
    // The cast fixes the posted type as Item. Asking for Library then gives null, although the
    // object really is one: the match is on the posted type, not the dynamic one.
    center.post("Updated", std::static_pointer_cast<Item>(library));
    center.post("Updated", event);
    center.post("Updated");
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].objectAs<Item>().get(), library.get());
    EXPECT_EQ(received[0].objectAs<Library>(), nullptr);
    EXPECT_EQ(received[0].objectAs<Event>(), nullptr);
    EXPECT_EQ(received[1].objectAs<Event>(), event);
    EXPECT_EQ(received[1].objectAs<Item>(), nullptr);
    EXPECT_EQ(received[1].sender(), event.get());
    EXPECT_EQ(received[2].objectAs<Item>(), nullptr);
}

TEST(NotificationCenter, DeliversOnTheContextsThread)
{
    NotificationCenter center;
    QObject mainContext;
    QThread worker;
    QObject workerContext;
    workerContext.moveToThread(&worker);
    worker.start();

    std::atomic<int> onMain = 0, onWorker = 0, onPoster = 0;
    std::atomic<QThread*> poster = nullptr;
    // The comparison adds 1 on the expected thread and 0 on another, so a call on the wrong thread
    // leaves the total short.
    center.addObserver("N", nullptr, &mainContext, [&](const Notification&) { onMain += isMainThread(); });
    center.addObserver("N", nullptr, &workerContext,
                       [&](const Notification&) { onWorker += QThread::currentThread() == &worker; });
    // With no context the observer runs on whichever thread posts, before post returns. That is
    // why onPoster is checked below without waiting.
    center.addObserver("N", nullptr, nullptr,
                       [&](const Notification&) { onPoster += QThread::currentThread() == poster.load(); });

    // Posted on the main thread: the main-thread observer runs before post returns.
    poster = QThread::currentThread();
    center.post("N");
    EXPECT_EQ(onMain.load(), 1);
    EXPECT_EQ(onPoster.load(), 1);

    // Posted elsewhere: queued to the main thread, run on the next turn.
    std::thread other([&] {
        poster = QThread::currentThread();
        center.post("N");
    });
    other.join();
    // The main thread has not turned its event loop since the second post, so its observer is
    // still at 1.
    EXPECT_EQ(onMain.load(), 1);
    EXPECT_EQ(onPoster.load(), 2);
    ASSERT_TRUE(waitUntil([&] { return onMain == 2 && onWorker == 2; }));

    // A QThread must have stopped before it is destroyed, so the loop is ended and waited for
    // here.
    worker.quit();
    worker.wait();
}

// Plain data, no atomics: an observer on the main thread reads the object
// another thread posted as the poster left it. The poster is joined only
// after the delivery, so in the ThreadSanitizer build a hand-off it cannot
// see fails this test.
TEST(NotificationCenter, AQueuedObserverReadsTheObjectAsThePosterLeftIt)
{
    NotificationCenter center;
    QObject context;
    QString seen;
    center.addObserver("N", nullptr, &context,
                       [&](const Notification& n) { seen = n.objectAs<Library>()->name + n.userInfo["note"].toString(); });
    // The poster's own reference to library goes when this lambda returns, possibly before
    // delivery, so the queued notification has to keep the object alive.
    std::thread poster([&] {
        auto library = std::make_shared<Library>();
        library->name = "Renamed";
        center.post("N", library, { { "note", " by the poster" } });
    });
    // The result is kept and asserted after the join, since a failed ASSERT returns at once and
    // destroying a joinable std::thread ends the process.
    const bool delivered = waitUntil([&] { return !seen.isEmpty(); });
    poster.join();
    ASSERT_TRUE(delivered);
    EXPECT_EQ(seen, "Renamed by the poster");
}

TEST(NotificationCenter, StopsWhenTheContextDiesOrTheTokenIsRemoved)
{
    NotificationCenter center;
    auto dying = std::make_unique<QObject>();
    QObject keeper;
    int dyingCalls = 0, removedCalls = 0, keeperCalls = 0;
    center.addObserver("N", nullptr, dying.get(), [&](const Notification&) { ++dyingCalls; });
    auto token = center.addObserver("N", nullptr, &keeper, [&](const Notification&) { ++removedCalls; });
    center.addObserver("N", nullptr, &keeper, [&](const Notification&) { ++keeperCalls; });

    // Queued from another thread, then the context dies and the token goes
    // before the queue is processed: neither is called.
    std::thread([&] { center.post("N"); }).join();
    dying.reset();
    center.removeObserver(token);
    // The surviving observer's call shows that the queued post has been processed, so the zeros
    // below are not merely early.
    ASSERT_TRUE(waitUntil([&] { return keeperCalls == 1; }));
    center.post("N");
    EXPECT_EQ(dyingCalls, 0);
    EXPECT_EQ(removedCalls, 0);
    EXPECT_EQ(keeperCalls, 2);
    // Removing a token twice, or an empty token, must do nothing.
    center.removeObserver(token);
    center.removeObserver({});
}

TEST(NotificationCenter, ObserversMayPostAddAndRemoveWhileBeingCalled)
{
    NotificationCenter center;
    QObject context;
    std::vector<QString> log;
    // Declared before the call that fills it, so the lambda can refer to its own token by
    // reference.
    ObserverToken once;
    once = center.addObserver("First", nullptr, &context, [&](const Notification&) {
        log.push_back("once");
        center.removeObserver(once);
        // An observer added during a delivery is not part of that delivery: the first post logs
        // "once" and "second", and "added" appears from the next post on.
        center.addObserver("First", nullptr, &context, [&](const Notification&) { log.push_back("added"); });
        center.post("Second");
    });
    center.addObserver("Second", nullptr, &context, [&](const Notification&) { log.push_back("second"); });

    center.post("First");
    EXPECT_EQ(log, (std::vector<QString> { "once", "second" }));
    center.post("First");
    EXPECT_EQ(log, (std::vector<QString> { "once", "second", "added" }));
}

TEST(NotificationCenter, PostsFromManyThreadsWhileObserversComeAndGo)
{
    NotificationCenter center;
    std::atomic<int> steady = 0;
    center.addObserver("N", nullptr, nullptr, [&](const Notification&) { ++steady; });
    std::atomic<bool> stop = false;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                center.post("N", nullptr, { { "i", i } });
        });
    std::thread churn([&] {
        // Lives outside the loop because a poster may still be calling an observer as it is
        // removed. The posters are joined before stop is set, so no post is running when it goes.
        std::atomic<int> ignored = 0;
        while (!stop) {
            QObject context;
            auto token = center.addObserver("N", nullptr, nullptr, [&](const Notification&) { ++ignored; });
            center.addObserver("N", nullptr, &context, [&](const Notification&) { ++ignored; });
            center.removeObserver(token);
        }
    });
    for (auto& poster : posters)
        poster.join();
    stop = true;
    churn.join();
    // 4 threads times 2000 posts: the steady observer must miss none while others come and go.
    EXPECT_EQ(steady.load(), 8000);
}

TEST(NotificationCenter, SharedCentersAreDistinct)
{
    // The shared centers outlive this test, so the context's end is what detaches observers that
    // refer to its locals.
    QObject context;
    int model = 0, workspace = 0;
    NotificationCenter::defaultCenter().addObserver("N", nullptr, &context, [&](const Notification&) { ++model; });
    NotificationCenter::workspaceCenter().addObserver("N", nullptr, &context,
                                                      [&](const Notification&) { ++workspace; });
    NotificationCenter::defaultCenter().post("N");
    EXPECT_EQ(model, 1);
    EXPECT_EQ(workspace, 0);
}
