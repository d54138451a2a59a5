#include "platform/dispatch.h"

#include "platform/thread_handoff.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>

namespace qy::platform {

namespace {

// One onMainSync() call waiting for the main thread. Whoever claims it first
// (the queued call or a waiting main thread) runs it.
struct SyncHop {
    const std::function<void()>* fn = nullptr;
    std::mutex mutex;
    std::condition_variable done;
    bool claimed = false;
    bool finished = false;

    bool claim()
    {
        std::lock_guard lock(mutex);
        return !std::exchange(claimed, true);
    }
    void finish()
    {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        done.notify_all();
    }
};

// Releases the waiting thread when the queued call is destroyed without having
// run (the application is shutting down), so it does not wait forever.
struct HopGuard {
    std::shared_ptr<SyncHop> hop;
    ~HopGuard()
    {
        if (hop->claim())
            hop->finish();
    }
};

std::mutex gHopsMutex;
std::list<std::shared_ptr<SyncHop>> gHops;

void forget(const std::shared_ptr<SyncHop>& hop)
{
    std::lock_guard lock(gHopsMutex);
    gHops.remove(hop);
}

void run(const std::shared_ptr<SyncHop>& hop)
{
    if (!hop->claim())
        return;
    (*hop->fn)();
    hop->finish();
}

} // namespace

bool isMainThread()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void onMain(std::function<void()> fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), handedOver(std::move(fn)), Qt::QueuedConnection);
}

void onMainAfter(int ms, std::function<void()> fn)
{
    // The timer is started on the main thread: a pool thread may have no event
    // loop to run it.
    onMain([ms = std::max(0, ms), fn = std::move(fn)]() mutable {
        QTimer::singleShot(ms, QCoreApplication::instance(), std::move(fn));
    });
}

void onMainSync(const std::function<void()>& fn)
{
    if (isMainThread()) {
        fn();
        return;
    }
    auto hop = std::make_shared<SyncHop>();
    hop->fn = &fn;
    {
        std::lock_guard lock(gHopsMutex);
        gHops.push_back(hop);
    }
    auto guard = std::make_shared<HopGuard>();
    guard->hop = hop;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        handedOver([guard] {
            forget(guard->hop);
            run(guard->hop);
        }),
        Qt::QueuedConnection);
    guard.reset();
    std::unique_lock lock(hop->mutex);
    hop->done.wait(lock, [&] { return hop->finished; });
    lock.unlock();
    forget(hop);
}

namespace {

// The application's own threads for background work. Qt paints large areas
// by splitting the fill across QThreadPool::globalInstance() and waits for
// the parts on the main thread: work that waits on a disk for minutes (a
// removal, a slow disk's description) must leave that pool's few threads
// free, or the window stops painting once it has taken them all. The bound
// is high for the same reason: the work mostly waits.
QThreadPool& backgroundPool()
{
    static QThreadPool instance;
    static std::once_flag configured;
    std::call_once(configured, [] {
        instance.setObjectName(QStringLiteral("Background"));
        instance.setMaxThreadCount(std::max(32, QThread::idealThreadCount() * 4));
        instance.setExpiryTimeout(30000);
        // Done before the application object goes, as the global pool's work is.
        qAddPostRoutine([] { instance.waitForDone(); });
    });
    return instance;
}

} // namespace

void onBackground(std::function<void()> fn)
{
    backgroundPool().start(handedOver(std::move(fn)));
}

bool waitForBackgroundWork(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return backgroundPool().waitForDone(int(std::max<std::chrono::milliseconds::rep>(0, left.count())));
}

namespace detail {

bool runWaitingMainSyncHops()
{
    std::list<std::shared_ptr<SyncHop>> hops;
    {
        std::lock_guard lock(gHopsMutex);
        hops.swap(gHops);
    }
    for (const auto& hop : hops)
        run(hop);
    return !hops.empty();
}

} // namespace detail

} // namespace qy::platform
