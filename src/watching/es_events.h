#pragma once

#include "platform/result.h"
#include "watching/es_event.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QTimer;

namespace qy {

class InotifyStream;
class ESEvents;

// The other way to receive a stream's events: an object rather than a block.
class ESEventsDelegate {
public:
    virtual ~ESEventsDelegate() = default;
    virtual void urlWatcherEventOccurred(ESEvents& watcher, const ESEvent& event) = 0;
};

// A file-system event stream over one or more folder trees. Changes are
// gathered over the latency, merged per path (flags or-ed together), filtered
// and handed one by one to the block on the thread that created the stream,
// which must run a Qt event loop. The stream watches from creation until it
// is destroyed. Linux keeps no event history: a stream always starts from
// now, whatever identifier it is given.
class ESEvents {
public:
    using Block = std::function<void(ESEvents& watcher, const ESEvent& event)>;

    // The stream-creation flags the callers pass (5 or 21); other bits are ignored.
    enum CreationFlag : quint32 {
        UseCFTypes = 0x1,  // accepted for compatibility; paths are always strings here
        WatchRoot = 0x4,   // report moves, removal and unmount of the watched folders and their ancestors
        FileEvents = 0x10, // report items; without it, the folder whose contents changed with no flags
    };
    static constexpr quint64 SinceNow = ~quint64(0);

    struct Options {
        quint64 sinceEventIdentifier = SinceNow;
        double latency = 3.0; // seconds
        bool ignoreEventsFromSubDirectories = false;
        QStringList excludedPaths;
        quint32 creationFlags = UseCFTypes | WatchRoot;
        // Watches the stream may use before it reports "must scan
        // subdirectories" instead; 0 leaves only the kernel's per-user limit.
        int maxWatches = 0;
        // Which folders below the watched ones are watched, by their path
        // relative to the watched folder ("Event/Render Files"); a folder left
        // out is not entered, its creation and removal are still reported.
        // Null watches them all.
        std::function<bool(QStringView relative)> scope;
    };

    // Throws std::invalid_argument when paths is empty or block is empty.
    // Fails with "Failed to create event stream." and the reason when no
    // shared inotify instance is open and the kernel refuses a new one.
    static Result<std::unique_ptr<ESEvents>> create(const QStringList& paths, Block block, Options options);
    static Result<std::unique_ptr<ESEvents>> create(const QStringList& paths, Block block);
    // The delegate form: events go to the delegate (not owned; it must stay
    // until the stream is destroyed or the delegate is changed). Throws
    // std::invalid_argument for a null delegate, as the block form does.
    static Result<std::unique_ptr<ESEvents>> create(const QStringList& paths, ESEventsDelegate* delegate,
                                                    Options options);
    static Result<std::unique_ptr<ESEvents>> create(const QStringList& paths, ESEventsDelegate* delegate);
    // A new stream, started on the calling thread, over the same folders with
    // the same block (or delegate), latency, filters and flags.
    Result<std::unique_ptr<ESEvents>> copy() const;
    ~ESEvents();
    ESEvents(const ESEvents&) = delete;
    ESEvents& operator=(const ESEvents&) = delete;

    // The identifier of the last event this process delivered.
    static quint64 currentEventIdentifier();

    // Delivers what has been gathered now, or from the event loop.
    void flushSynchronously();
    void flushAsynchronously();

    double notificationLatency() const { return m_options.latency; }
    quint64 sinceEventIdentifier() const { return m_options.sinceEventIdentifier; }
    quint32 streamCreationFlags() const { return m_options.creationFlags; }
    bool ignoreEventsFromSubDirectories() const;
    // On the stream's thread: a stream made ignoring subfolders watches its
    // roots only and starts watching below them when this is turned off.
    void setIgnoreEventsFromSubDirectories(bool ignore);
    std::optional<ESEvent> lastEvent() const;
    // The paths the filter compares events with. Setting them changes the
    // filter only: the stream keeps watching the folders it was created with.
    QStringList watchedPaths() const;
    void setWatchedPaths(const QStringList& paths);
    // On the stream's thread: starts watching more folder trees, or stops
    // watching some, leaving the watches of the others as they are.
    void addPaths(const QStringList& paths);
    void removePaths(const QStringList& paths);
    QStringList excludedPaths() const;
    void setExcludedPaths(const QStringList& paths);
    int watchCount() const;
    // On the stream's thread: the watched folders whose trees could not be
    // watched whole, for the kernel's limit of watches per user (they were
    // reported with "must scan subdirectories").
    QStringList incompletePaths() const;
    // On the stream's thread: takes the watches the tree at one of those
    // paths still lacks, where the kernel grants them now (the user's other
    // applications gave theirs back), reporting nothing new where some are
    // still refused. Whether the tree is watched whole now.
    bool watchAgain(const QString& path);
    ESEventsDelegate* delegate() const;
    // Null leaves events with nobody until another delegate is set.
    void setDelegate(ESEventsDelegate* delegate);
    QString description() const;
    // What the kernel side is: its watches and roots in the shared inotify instances.
    QString streamDescription() const;

private:
    struct Change {
        QString path;
        quint32 flags;
    };

    ESEvents(QStringList paths, Block block, Options options);
    Status start();
    void gather(const QString& path, quint32 flags);
    void deliver();
    bool keeps(const QString& path, const QStringList& watched, const QStringList& excluded, bool ignoreSub) const;

    Block m_block;
    Options m_options;
    QStringList m_rootPaths;
    std::unique_ptr<InotifyStream> m_stream;
    std::unique_ptr<QTimer> m_timer;
    std::vector<Change> m_pending;
    QHash<QString, size_t> m_pendingIndex;
    // Cleared on destruction so that a block that destroys its own stream
    // stops the delivery loop.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    mutable std::mutex m_mutex; // guards the members below
    bool m_ignoreSubDirectories;
    QStringList m_watchedPaths;
    QStringList m_excludedPaths;
    std::optional<ESEvent> m_lastEvent;
    ESEventsDelegate* m_delegate = nullptr;
};

} // namespace qy
