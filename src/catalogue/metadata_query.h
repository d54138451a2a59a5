#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

class QObject;
class QTimer;

namespace qy {

// The standing query for library and cache bundles: a crawl of the mounted
// local and network volumes for folders named "*.fcpbundle" or "*.fcpcache".
// The crawl never enters a bundle, never follows a symbolic link, stays
// inside each mount and leaves pseudo file systems alone. It reports what it
// gathers, volume by volume, then keeps the results up to date: a volume is
// crawled again when it is mounted, and every volume every
// "discoveryRecrawlMinutes" minutes (a preference, 15 by default) at idle
// I/O priority, which also covers network volumes, whose changes give no
// file-system events. Bundles removed or renamed are followed by the
// volumes' own event streams, not here.
//
// A crawl that finds nothing new reports nothing. Made, started and stopped
// on the main thread, where the handler is called; the crawls run on a
// thread of their own.
class MetadataQuery {
public:
    static inline const QString RecrawlIntervalKey = QStringLiteral("discoveryRecrawlMinutes");
    static constexpr int DefaultRecrawlMinutes = 15;

    // Called on the main thread with bundle paths not reported before.
    using ResultsHandler = std::function<void(const QStringList& newPaths)>;

    MetadataQuery();
    ~MetadataQuery();
    MetadataQuery(const MetadataQuery&) = delete;
    MetadataQuery& operator=(const MetadataQuery&) = delete;

    void setResultsHandler(ResultsHandler handler);
    // Called once on the main thread when the first crawl of every volume ended.
    void setGatheringFinishedHandler(std::function<void()> handler);
    // Only these mount points are crawled (tests); every mounted volume when unset.
    void setMountPointFilter(std::function<bool(const QString& mountPoint)> filter);

    // Crawls every mounted volume, then follows mounts and re-crawls.
    void start();
    // Stops the crawls and the updates; the results are kept.
    void stop();
    bool isStarted() const { return m_started; }
    bool isGathering() const { return m_gathering; }
    // Every bundle path found since start.
    QStringList results() const;
    // Crawls the volumes again now (as the periodic re-crawl does).
    void recrawl();

    // The bundles below root (one crawl, on the calling thread and its
    // workers), sorted.
    static QStringList crawl(const QString& root, const std::function<bool()>& cancelled = {});
    // Gives the calling thread the idle I/O priority class, or its default.
    static bool setIOPriority(bool idle);

    // How long a query being destroyed waits for its crawl to stop. A crawl
    // stops before its next folder; one waiting on a disk that stopped
    // answering is left to end by itself, or with the process.
    static constexpr std::chrono::milliseconds StopLimit { 400 };

private:
    struct Job;
    struct Crawls;
    // Crawls the mount points on the crawl thread, after any crawl in progress.
    void enqueue(QStringList mountPoints, bool idle, bool initial);
    QStringList mountedVolumes() const;
    void armRecrawlTimer();
    // The crawl thread: it reaches the query only through hops to the main
    // thread, while alive says the query is there.
    static void crawlLoop(const std::shared_ptr<Crawls>& crawls, MetadataQuery* query,
        const std::weak_ptr<std::atomic<bool>>& alive);

    ResultsHandler m_handler;
    std::function<void()> m_gatheringFinished;
    std::function<bool(const QString&)> m_filter;
    std::unique_ptr<QObject> m_context; // main thread: timer and mount observer
    QTimer* m_recrawlTimer = nullptr;
    quint64 m_mountObserver = 0;
    bool m_started = false;
    std::atomic<bool> m_gathering = false;

    std::shared_ptr<Crawls> m_crawls; // shared with the crawl thread, which may outlive the query
    std::shared_ptr<std::atomic<bool>> m_alive; // false once destroyed, for hops to the main thread
    std::thread m_thread;
};

} // namespace qy
