#pragma once

#include "platform/result.h"
#include "watching/inotify_hub.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace qy {

// The kernel side of an event stream: inotify watches on folder trees, held in
// the process's shared instances. inotify watches single folders, so every
// folder of a tree gets its own watch (or those the owner's scope keeps),
// folders created or moved in later are added and folders that go are
// dropped. A tree whose folders cannot all be watched for the kernel's
// per-user limit (ENOSPC) is reported once as "must scan subdirectories" and
// left incomplete: its watched folders stay followed. Changes are reported as (path,
// ESEvent flags) to a sink on the thread that opened the stream, which must
// run a Qt event loop; the owner coalesces. Not thread-safe: use it from that
// thread.
class InotifyStream : private InotifyHub::Client {
public:
    struct Settings {
        bool fileEvents = false;  // report items; else the folder whose contents changed, with no flags
        bool watchRoot = false;   // report the roots being moved, deleted or unmounted (root changed)
        bool recursive = true;    // watch below the roots
        int maxWatches = 0;       // stop adding watches at this count; 0: only the kernel's limit
        // Which folders below a root are watched, by their path relative to
        // the root ("Event/Render Files"); a folder left out is not entered.
        // Null watches every folder.
        std::function<bool(QStringView relative)> scope;
    };
    using Sink = std::function<void(const QString& path, quint32 flags)>;

    // Roots are absolute, clean paths. Fails only when no inotify instance can be made.
    static Result<std::unique_ptr<InotifyStream>> open(const QStringList& roots, Settings settings, Sink sink);
    ~InotifyStream();
    InotifyStream(const InotifyStream&) = delete;
    InotifyStream& operator=(const InotifyStream&) = delete;

    // Reads every queued kernel event now and reports the changes; they
    // come by themselves from the event loop otherwise.
    void readAvailable();
    // Turning recursion on adds the watches below the roots.
    void setRecursive(bool recursive);
    // Starts watching another tree (an absolute, clean path), or stops
    // watching one; the other trees keep their watches.
    void addRoot(const QString& path);
    void removeRoot(const QString& path);
    int watchCount() const { return int(m_watches.size()); }
    // The roots whose scope could not be watched whole for the watch limit,
    // since they were added or last set up again.
    QStringList incompleteRoots() const;
    // Takes the watches a root the limit left incomplete still lacks, where
    // the kernel grants them now; the watches it holds stay, and nothing is
    // reported when some are still refused. Whether the root is whole now.
    bool watchAgain(const QString& path);

private:
    // What one watch descriptor stands for: a folder of a root's tree (path
    // is then the folder's below the root, empty for the root itself: a
    // large disk has tens of thousands), or an ancestor of a root watched for
    // the root's name (path is then that name).
    struct Role {
        int root;
        bool ancestor;
        QString path;
        bool operator==(const Role&) const = default;
    };
    struct Root {
        QString path; // empty once the root was removed (indices stay stable)
        dev_t device = 0;
        bool incomplete = false; // a watch it needed hit the limit
    };
    struct PendingMove {
        int root;
        QString path;
    };

    using WatchId = InotifyHub::WatchId;

    InotifyStream(Settings settings, Sink sink);
    void inotifyEvents(std::vector<InotifyHub::Event> events) override;

    void setUpRoot(int root);
    void releaseRoot(int root);
    void resyncRoot(int root);
    void rootChanged(int root);
    void overflowed();
    // Adds watches for dir and, when recursive, every folder below it on the
    // root's device; reportContents reports what it finds as created.
    void watchTree(int root, const QString& dir, bool reportContents);
    bool addRole(const QString& path, uint32_t mask, dev_t device, const Role& role, int* error);
    void releaseSubtree(int root, const QString& dir);
    void dropWatch(WatchId watch);
    void reportLimit(int root);
    bool inScope(int root, const QString& folder) const;
    // The whole path of a tree's folder, and the folder's path below the root.
    QString treePath(const Role& role) const;
    QString belowRoot(int root, const QString& folder) const;
    void handle(WatchId watch, uint32_t mask, uint32_t cookie, const QString& name);
    void handleOnTree(const Role& role, uint32_t mask, uint32_t cookie, const QString& name);
    void report(const QString& path, quint32 flags);

    std::unique_ptr<QObject> m_context; // on the reporting thread
    Settings m_settings;
    Sink m_sink;
    std::vector<Root> m_roots;
    std::unordered_map<WatchId, std::vector<Role>> m_watches;
    std::unordered_map<uint32_t, std::vector<PendingMove>> m_pendingMoves;
    bool m_watchingAgain = false; // a root left incomplete already is not reported again
};

} // namespace qy
