/*
 * Turns raw change reports from an inotify stream into batched, filtered events. Reports enter
 * through gather(), which merges them per path and starts a one-shot timer; when it fires, or on a
 * flush, deliver() takes the batch, filters it and calls the block once for each path that passes.
 * The timer, the inotify stream, the root list and the pending batch are used without a lock and
 * belong to the creating thread, while the filters, the delegate and the last event are guarded by
 * a mutex. create() hands out an object only after start() has succeeded, so the other methods use
 * the timer and stream unchecked.
 */
#include "watching/es_events.h"

#include "foundation/string_helpers.h"
#include "logging/log.h"
#include "watching/inotify_stream.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace qy {

namespace {

// Shared by all streams of the process, hence atomic. It starts at 0 on every run, so the first
// delivered event gets 1 and identifiers mean nothing across runs.
std::atomic<quint64> gLastEventIdentifier { 0 };

QString standardized(const QString& path)
{
    // Paths are later compared as strings, so all must have one form: "/a/b/../c/" becomes "/a/c".
    // Symbolic links are not resolved and the path need not exist.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

Result<std::unique_ptr<ESEvents>> ESEvents::create(const QStringList& paths, Block block, Options options)
{
    // A null QString equals an empty one, so a list with an empty path in it is refused too.
    if (paths.isEmpty() || !block || paths.contains(QString()))
        throw std::invalid_argument("Invalid arguments passed to ESEvents init-method.");
    std::unique_ptr<ESEvents> events(new ESEvents(paths, std::move(block), std::move(options)));
    const Status started = events->start();
    if (!started) {
        LGLogError("Failed to create event stream for %@: %@", paths, started.error());
        return Result<std::unique_ptr<ESEvents>>::failure(QStringLiteral("Failed to create event stream."));
    }
    return events;
}

Result<std::unique_ptr<ESEvents>> ESEvents::create(const QStringList& paths, Block block)
{
    return create(paths, std::move(block), Options());
}

Result<std::unique_ptr<ESEvents>> ESEvents::create(const QStringList& paths, ESEventsDelegate* delegate,
                                                   Options options)
{
    if (!delegate)
        throw std::invalid_argument("Invalid arguments passed to ESEvents init-method.");
    // The delegate is looked up at each event and through the watcher argument, so a later
    // setDelegate() takes effect at the next event, and a copied stream sharing this block asks
    // its own delegate.
    Result<std::unique_ptr<ESEvents>> made = create(
        paths,
        [](ESEvents& watcher, const ESEvent& event) {
            if (ESEventsDelegate* current = watcher.delegate())
                current->urlWatcherEventOccurred(watcher, event);
        },
        std::move(options));
    // Setting it after the start loses nothing: delivery waits for the timer on this same thread,
    // which can't fire before this returns to the event loop.
    if (made)
        made.value()->setDelegate(delegate);
    return made;
}

Result<std::unique_ptr<ESEvents>> ESEvents::create(const QStringList& paths, ESEventsDelegate* delegate)
{
    return create(paths, delegate, Options());
}

Result<std::unique_ptr<ESEvents>> ESEvents::copy() const
{
    // m_options still holds the filters given at creation, so the current values replace them
    // below.
    Options options = m_options;
    {
        std::lock_guard lock(m_mutex);
        options.ignoreEventsFromSubDirectories = m_ignoreSubDirectories;
        options.excludedPaths = m_excludedPaths;
    }
    Result<std::unique_ptr<ESEvents>> made = create(m_rootPaths, m_block, std::move(options));
    // delegate() takes the mutex, which is not recursive, so it must be called outside the locked
    // block above.
    if (made)
        made.value()->setDelegate(delegate());
    return made;
}

ESEventsDelegate* ESEvents::delegate() const
{
    std::lock_guard lock(m_mutex);
    return m_delegate;
}

void ESEvents::setDelegate(ESEventsDelegate* delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = delegate;
}

// The last initializer reads m_options, not the moved-from parameter. That relies on m_options
// being declared before m_ignoreSubDirectories in the class.
ESEvents::ESEvents(QStringList paths, Block block, Options options)
    : m_block(std::move(block)), m_options(std::move(options)),
      m_ignoreSubDirectories(m_options.ignoreEventsFromSubDirectories)
{
    // NaN, infinite and negative latencies become 0, which makes the timer fire on the next pass
    // of the event loop.
    if (!std::isfinite(m_options.latency) || m_options.latency < 0)
        m_options.latency = 0;
    for (const QString& path : paths)
        m_rootPaths.append(standardized(path));
    // The filter starts equal to the roots, but the two lists are separate: setWatchedPaths()
    // replaces this one alone.
    m_watchedPaths = m_rootPaths;
    for (const QString& path : std::as_const(m_options.excludedPaths))
        m_excludedPaths.append(standardized(path));
}

ESEvents::~ESEvents()
{
    *m_alive = false;
}

Status ESEvents::start()
{
    if (m_options.sinceEventIdentifier != SinceNow)
        LGLogInfo("No file-system event history on this system: watching %@ from now", m_rootPaths);
    // A QTimer works on the thread that creates it, which is what ties delivery to the caller of
    // create().
    m_timer = std::make_unique<QTimer>();
    m_timer->setSingleShot(true);
    // Seconds to whole milliseconds: 3.0 gives 3000.
    m_timer->setInterval(int(std::lround(m_options.latency * 1000)));
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] { deliver(); });

    InotifyStream::Settings settings;
    settings.fileEvents = m_options.creationFlags & FileEvents;
    settings.watchRoot = m_options.creationFlags & WatchRoot;
    settings.recursive = !m_ignoreSubDirectories;
    settings.maxWatches = m_options.maxWatches;
    settings.scope = m_options.scope;
    auto stream = InotifyStream::open(m_rootPaths, settings,
                                      [this](const QString& path, quint32 flags) { gather(path, flags); });
    if (!stream)
        return Status::failure(stream.error());
    m_stream = std::move(stream).value();
    return {};
}

quint64 ESEvents::currentEventIdentifier()
{
    return gLastEventIdentifier.load();
}

void ESEvents::gather(const QString& path, quint32 flags)
{
    // One record per path and batch, as the classic streams coalesce.
    const auto found = m_pendingIndex.constFind(path);
    // A path seen again keeps its first place in the batch and only gains flags: created (0x100)
    // then modified (0x1000) leaves one record with 0x1100.
    if (found != m_pendingIndex.constEnd()) {
        m_pending[*found].flags |= flags;
        return;
    }
    // The size before the push is the index the new record will get, so the order of these two
    // lines matters.
    m_pendingIndex.insert(path, m_pending.size());
    m_pending.push_back(Change { path, flags });
    // A running timer is not restarted, so constant changes can't postpone delivery. With a
    // latency of 3 seconds, changes at 0 and 2 seconds both go out at 3.
    if (m_timer && !m_timer->isActive())
        m_timer->start();
}

void ESEvents::flushSynchronously()
{
    // Takes in what the kernel has already queued; without it those changes would miss this
    // delivery.
    m_stream->readAvailable();
    deliver();
}

void ESEvents::flushAsynchronously()
{
    // The timer serves as context object: the call runs on its thread and is dropped if the
    // stream, and the timer with it, is destroyed first.
    QMetaObject::invokeMethod(m_timer.get(), [this] { flushSynchronously(); }, Qt::QueuedConnection);
}

bool ESEvents::keeps(const QString& path, const QStringList& watched, const QStringList& excluded,
                     bool ignoreSub) const
{
    // In this mode only events on the watched paths themselves pass and the exclusions are not
    // consulted. Otherwise the exclusions alone decide.
    if (ignoreSub)
        return watched.contains(path);
    // Component-wise: excluding "/a/b" must not drop the events of "/a/bc".
    for (const QString& dir : excluded) {
        if (isSubpathOfPath(path, dir, Qt::CaseSensitive))
            return false;
    }
    return true;
}

void ESEvents::deliver()
{
    // A flush can arrive while the timer runs; left running, it would cut short the wait of the
    // next batch.
    m_timer->stop();
    if (m_pending.empty())
        return;
    // The batch is detached before any block runs, so changes gathered meanwhile form a new one.
    // The index must be cleared with it, since its positions refer to the old vector.
    const std::vector<Change> batch = std::exchange(m_pending, {});
    m_pendingIndex.clear();
    QStringList watched;
    QStringList excluded;
    bool ignoreSub;
    {
        // The filters are copied so that the block runs unlocked and may call the setters; what it
        // sets applies from the next batch.
        std::lock_guard lock(m_mutex);
        watched = m_watchedPaths;
        excluded = m_excludedPaths;
        ignoreSub = m_ignoreSubDirectories;
    }
    // The block may destroy this stream: keep what the loop needs.
    const Block block = m_block;
    const std::shared_ptr<bool> alive = m_alive;
    std::optional<ESEvent> last;
    for (const Change& change : batch) {
        if (!keeps(change.path, watched, excluded, ignoreSub))
            continue;
        // Changes dropped by the filter use up no identifier.
        ESEvent event(++gLastEventIdentifier, QDateTime::currentDateTime(), change.path, change.flags);
        block(*this, event);
        // The stream is gone here, so no member may be touched; the local copies of the block and
        // the flag outlive it.
        if (!*alive)
            return;
        last = std::move(event);
    }
    // Stored after the whole batch, so a block asking for lastEvent() sees the one from before it.
    // A batch filtered out entirely leaves the old value.
    if (last) {
        std::lock_guard lock(m_mutex);
        m_lastEvent = std::move(last);
    }
}

bool ESEvents::ignoreEventsFromSubDirectories() const
{
    std::lock_guard lock(m_mutex);
    return m_ignoreSubDirectories;
}

void ESEvents::setIgnoreEventsFromSubDirectories(bool ignore)
{
    {
        std::lock_guard lock(m_mutex);
        m_ignoreSubDirectories = ignore;
    }
    // A stream that ignored subfolders watched the roots only.
    if (!ignore)
        m_stream->setRecursive(true);
}

std::optional<ESEvent> ESEvents::lastEvent() const
{
    std::lock_guard lock(m_mutex);
    return m_lastEvent;
}

QStringList ESEvents::watchedPaths() const
{
    std::lock_guard lock(m_mutex);
    return m_watchedPaths;
}

void ESEvents::setWatchedPaths(const QStringList& paths)
{
    QStringList clean;
    for (const QString& path : paths)
        clean.append(standardized(path));
    std::lock_guard lock(m_mutex);
    m_watchedPaths = clean;
}

void ESEvents::addPaths(const QStringList& paths)
{
    for (const QString& path : paths) {
        const QString clean = standardized(path);
        // Compared in standard form, so "/a/" is skipped when "/a" is already a root.
        if (m_rootPaths.contains(clean))
            continue;
        m_rootPaths.append(clean);
        {
            std::lock_guard lock(m_mutex);
            m_watchedPaths.append(clean);
        }
        m_stream->addRoot(clean);
    }
}

void ESEvents::removePaths(const QStringList& paths)
{
    for (const QString& path : paths) {
        const QString clean = standardized(path);
        // A path that is not a root is ignored, even if setWatchedPaths() put it in the filter.
        if (!m_rootPaths.removeOne(clean))
            continue;
        {
            std::lock_guard lock(m_mutex);
            m_watchedPaths.removeOne(clean);
        }
        m_stream->removeRoot(clean);
    }
}

QStringList ESEvents::excludedPaths() const
{
    std::lock_guard lock(m_mutex);
    return m_excludedPaths;
}

void ESEvents::setExcludedPaths(const QStringList& paths)
{
    QStringList clean;
    for (const QString& path : paths)
        clean.append(standardized(path));
    std::lock_guard lock(m_mutex);
    m_excludedPaths = clean;
}

int ESEvents::watchCount() const
{
    return m_stream->watchCount();
}

QStringList ESEvents::incompletePaths() const
{
    return m_stream->incompleteRoots();
}

bool ESEvents::watchAgain(const QString& path)
{
    return m_stream->watchAgain(standardized(path));
}

QString ESEvents::streamDescription() const
{
    return QStringLiteral("InotifyStream 0x%1 { shared instances, watches = %2, recursive = %3, roots = (%4) }")
        .arg(quintptr(m_stream.get()), 0, 16)
        .arg(watchCount())
        .arg(ignoreEventsFromSubDirectories() ? QStringLiteral("NO") : QStringLiteral("YES"))
        .arg(m_rootPaths.join(QStringLiteral(", ")));
}

QString ESEvents::description() const
{
    QStringList urls;
    // watchedPaths() returns a copy, so the lock is not held while the text is built.
    for (const QString& path : watchedPaths())
        urls.append(QUrl::fromLocalFile(path).toString());
    return QStringLiteral("<ESEvents: 0x%1 { watchedURLs = (%2) }>")
        .arg(quintptr(this), 0, 16)
        .arg(urls.join(QStringLiteral(", ")));
}

} // namespace qy
