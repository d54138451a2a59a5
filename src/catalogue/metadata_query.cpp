/*
 * Finds bundles by crawling the mounted volumes on one thread of its own and reports paths not
 * seen before on the main thread. start() queues a first crawl of all volumes; mounts and a timer
 * queue more, and crawlLoop() takes the jobs in order. The thread and the query share a Crawls
 * object, whose mutex guards the jobs, results and flags. stop() cancels the work but leaves the
 * thread waiting for another start(); the destructor ends it. Callbacks posted to the main thread
 * check m_alive before they use the query.
 */
#include "catalogue/metadata_query.h"

#include "logging/log.h"
#include "platform/dispatch.h"
#include "platform/mount_table.h"
#include "platform/user_defaults.h"
#include "volumes/folder_scanner.h"
#include "volumes/mount_events.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <vector>
#include <sys/syscall.h>
#include <unistd.h>

namespace qy {

namespace {

// Numbers of the Linux ioprio_set call, defined here because the C library has no wrapper for it.
// The class sits above bit 13, so idle is 3 << 13 = 24576.
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioWhoProcess = 1;

} // namespace

struct MetadataQuery::Job {
    QStringList mountPoints;
    bool idle = false;
    // Marks the job of start(), whose completion ends the gathering.
    bool initial = false;
};

// Held by shared pointer from both sides, so a thread that outlives the query still has a valid
// mutex and queue to finish with.
struct MetadataQuery::Crawls {
    std::mutex mutex; // guards all below
    std::set<QString> results;
    std::vector<Job> jobs;
    std::condition_variable changed;
    // Each job keeps the flag that was current when it was taken; stop() sets that one and puts a
    // new one here.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    bool closing = false; // the query goes: the thread ends
    bool ended = false; // the thread has ended
};

MetadataQuery::MetadataQuery()
    : m_context(std::make_unique<QObject>())
    , m_crawls(std::make_shared<Crawls>())
    , m_alive(std::make_shared<std::atomic<bool>>(true))
{
    platform::UserDefaults::standard().registerDefaults({ { RecrawlIntervalKey, DefaultRecrawlMinutes } });
    m_recrawlTimer = new QTimer(m_context.get());
    QObject::connect(m_recrawlTimer, &QTimer::timeout, m_context.get(), [this] { recrawl(); });
    // While stopped, a changed interval needs no action: start() reads the setting when it arms
    // the timer.
    platform::UserDefaults::standard().observe(RecrawlIntervalKey, m_context.get(), [this](const QVariant&) {
        if (m_started)
            armRecrawlTimer();
    });
}

MetadataQuery::~MetadataQuery()
{
    // stop() silences the timer and mount events first, so no new job can arrive while the thread
    // is being ended.
    stop();
    *m_alive = false;
    // Never started, so there is no thread to end.
    if (!m_thread.joinable())
        return;
    std::unique_lock lock(m_crawls->mutex);
    m_crawls->jobs.clear();
    m_crawls->cancelled->store(true);
    m_crawls->closing = true;
    m_crawls->changed.notify_all();
    // Waiting releases the mutex, which the thread needs to see `closing` and set `ended`.
    const bool ended = m_crawls->changed.wait_for(lock, StopLimit, [this] { return m_crawls->ended; });
    lock.unlock();
    if (ended) {
        m_thread.join();
    } else {
        LGLogWarn("The crawl for bundles did not stop within %@ ms: it is left to end by itself",
            QString::number(StopLimit.count()));
        // Destroying a std::thread that is still joinable would terminate the program. The
        // detached thread works on its share of Crawls and leaves the query alone, except in
        // callbacks that check `alive`.
        m_thread.detach();
    }
}

void MetadataQuery::setResultsHandler(ResultsHandler handler)
{
    m_handler = std::move(handler);
}
void MetadataQuery::setGatheringFinishedHandler(std::function<void()> handler)
{
    m_gatheringFinished = std::move(handler);
}
void MetadataQuery::setMountPointFilter(std::function<bool(const QString&)> filter)
{
    m_filter = std::move(filter);
}

QStringList MetadataQuery::results() const
{
    // Copied under the lock, as the crawl thread may be inserting. The set makes the list sorted
    // and free of duplicates.
    std::lock_guard lock(m_crawls->mutex);
    return QStringList(m_crawls->results.begin(), m_crawls->results.end());
}

QStringList MetadataQuery::mountedVolumes() const
{
    const auto table = platform::MountTable::current();
    QStringList mountPoints;
    for (const platform::MountEntry& entry : table->entries()) {
        // When several entries share a mount point, only the one the table returns for that point
        // passes, so the point is listed once.
        if (entry.system || table->entryForMountPoint(entry.mountPoint) != &entry
            || (m_filter && !m_filter(entry.mountPoint)))
            continue;
        // A file system mounted twice is crawled once, through the mount it
        // is known by (unless that one is left out).
        if (const platform::MountEntry& known = table->standingFor(entry);
            &known != &entry && (!m_filter || m_filter(known.mountPoint)))
            continue;
        mountPoints.append(entry.mountPoint);
    }
    return mountPoints;
}

void MetadataQuery::start()
{
    if (m_started)
        return;
    m_started = true;
    {
        std::lock_guard lock(m_crawls->mutex);
        m_crawls->cancelled->store(false);
    }
    m_gathering = true;
    // After a stop() the old thread is still waiting for jobs and is used again.
    if (!m_thread.joinable())
        m_thread = std::thread(crawlLoop, m_crawls, this, std::weak_ptr<std::atomic<bool>>(m_alive));
    MountEvents::Observer observer;
    std::weak_ptr<std::atomic<bool>> alive = m_alive;
    observer.mounted = [this, alive](const QString& mountPoint, const QString&) {
        const auto guard = alive.lock();
        if (!guard || !*guard || !m_started || (m_filter && !m_filter(mountPoint)))
            return;
        enqueue({ mountPoint }, false, false);
    };
    observer.unmounted = [](const QString&) {};
    observer.renamed = [](const QString&, const QString&, const QString&) {};
    // Observing begins before the volumes are listed, so one mounted in between is not missed. If
    // it is crawled twice, the second crawl reports no path again.
    m_mountObserver = MountEvents::shared().addObserver(std::move(observer));
    enqueue(mountedVolumes(), false, true);
    armRecrawlTimer();
}

void MetadataQuery::armRecrawlTimer()
{
    // At least one minute, so a setting of 0 gives 60,000 ms. The product is capped at the largest
    // int, about 35,791 minutes, since the timer takes an int.
    const qint64 minutes
        = std::max<qint64>(1, platform::UserDefaults::standard().integerValue(RecrawlIntervalKey));
    m_recrawlTimer->start(int(std::min<qint64>(minutes * 60'000, std::numeric_limits<int>::max())));
}

void MetadataQuery::stop()
{
    if (!m_started)
        return;
    m_started = false;
    m_recrawlTimer->stop();
    if (m_mountObserver)
        MountEvents::shared().removeObserver(std::exchange(m_mountObserver, 0));
    std::lock_guard lock(m_crawls->mutex);
    m_crawls->jobs.clear();
    // The crawl in progress stops before its next folder; a fresh flag for the next start.
    m_crawls->cancelled->store(true);
    // Clearing the old flag instead would let the stopped crawl carry on if start() followed
    // quickly.
    m_crawls->cancelled = std::make_shared<std::atomic<bool>>(false);
    m_gathering = false;
}

void MetadataQuery::recrawl()
{
    // The volumes are listed anew each time, so the crawl follows what is mounted now.
    if (m_started)
        enqueue(mountedVolumes(), true, false);
}

void MetadataQuery::enqueue(QStringList mountPoints, bool idle, bool initial)
{
    {
        std::lock_guard lock(m_crawls->mutex);
        m_crawls->jobs.push_back({ std::move(mountPoints), idle, initial });
    }
    m_crawls->changed.notify_all();
}

void MetadataQuery::crawlLoop(const std::shared_ptr<Crawls>& crawls, MetadataQuery* query,
    const std::weak_ptr<std::atomic<bool>>& alive)
{
    for (;;) {
        Job job;
        std::shared_ptr<std::atomic<bool>> cancelled;
        {
            std::unique_lock lock(crawls->mutex);
            crawls->changed.wait(lock, [&] { return !crawls->jobs.empty() || crawls->closing; });
            // Closing is tested before the queue, so jobs still waiting are given up.
            if (crawls->closing) {
                crawls->ended = true;
                crawls->changed.notify_all();
                return;
            }
            job = std::move(crawls->jobs.front());
            crawls->jobs.erase(crawls->jobs.begin());
            // Taken under the same lock as the job, so a stop() from here on sets the very flag
            // this job watches.
            cancelled = crawls->cancelled;
        }
        // Re-crawls yield the disk to everything else; the first crawl and a
        // mount's crawl run at the normal priority.
        setIOPriority(job.idle);
        for (const QString& mountPoint : job.mountPoints) {
            if (*cancelled)
                break;
            LGLogVerbose("Crawling %@ for bundles", mountPoint);
            const QStringList found = crawl(mountPoint, [&cancelled] { return cancelled->load(); });
            QStringList fresh;
            {
                std::lock_guard lock(crawls->mutex);
                for (const QString& path : found) {
                    // insert() tells whether the path is new: of three bundles found with two
                    // known already, the handler gets one.
                    if (crawls->results.insert(path).second)
                        fresh.append(path);
                }
            }
            if (fresh.isEmpty() || *cancelled)
                continue;
            // `query` may dangle by the time this runs, so it is used only after the guard.
            // m_started is checked again because stop() may have come in between.
            platform::onMain([query, alive, fresh] {
                const auto guard = alive.lock();
                if (guard && *guard && query->m_started && query->m_handler)
                    query->m_handler(fresh);
            });
        }
        // Sent even if nothing was found, or no volume was there to crawl, so that whoever waits
        // for the gathering sees it end.
        if (job.initial && !*cancelled) {
            platform::onMain([query, alive] {
                const auto guard = alive.lock();
                if (!guard || !*guard || !query->m_started)
                    return;
                query->m_gathering = false;
                if (query->m_gatheringFinished)
                    query->m_gatheringFinished();
            });
        }
    }
}

QStringList MetadataQuery::crawl(const QString& root, const std::function<bool()>& cancelled)
{
    // The callback may run on several of the crawl's workers at once; sorting afterwards makes the
    // order independent of which came first.
    std::mutex mutex;
    QStringList found;
    FolderScanner::findBundles(
        root,
        [&](const QString& path) {
            std::lock_guard lock(mutex);
            found.append(path);
        },
        cancelled);
    found.sort();
    return found;
}

bool MetadataQuery::setIOPriority(bool idle)
{
    // Threads started afterwards (the crawl's workers) inherit the class; no
    // class means the default, derived from the thread's nice value.
    const int value = idle ? kIoprioClassIdle << kIoprioClassShift : 0;
    // A target of 0 means the calling thread, so the rest of the program keeps its priority.
    // crawlLoop() ignores the result: if the kernel refuses, the crawl runs at the priority it
    // had.
    return ::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, value) == 0;
}

} // namespace qy
