#pragma once

#include "watching/inotify_hub.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <memory>
#include <mutex>

class QObject;

namespace qy {

class KQWatcherDelegate;

// Watches single files and folders and reports each change by notification
// name to the delegate and, when there is none or when asked, on the
// workspace notification centre with the watcher as sender and {"path": path}.
// Reports are made on the thread that created the watcher, which must run a
// Qt event loop, and where it must be destroyed. Paths may be added and
// removed from any thread. The watches are held in the process's shared
// inotify instances from the first path on, so an unused watcher costs no
// descriptor and a used one no descriptor of its own.
class KQWatcher : private InotifyHub::Client {
public:
    enum Note : quint32 {
        Delete = 0x1,
        Write = 0x2,
        Extend = 0x4,
        Attrib = 0x8,
        Link = 0x10,
        Rename = 0x20,
        Revoke = 0x40,
        AllNotes = 0x7f,
    };

    static const QString FileRenamedNotification;
    static const QString FileWrittenToNotification;
    static const QString FileDeletedNotification;
    static const QString FileAttributesChangedNotification;
    static const QString FileSizeIncreasedNotification;
    static const QString LinkCountChangedNotification;
    static const QString AccessWasRevokedNotification;

    KQWatcher();
    ~KQWatcher();
    KQWatcher(const KQWatcher&) = delete;
    KQWatcher& operator=(const KQWatcher&) = delete;

    // Watches path for the given notes unless it is watched already (a
    // watched path keeps its notes). False when it cannot be watched; an
    // empty path is ignored.
    bool addPath(const QString& path, quint32 notes = AllNotes);
    void removePath(const QString& path);
    void removeAllPaths();
    int numberOfWatchedPaths() const;
    quint32 notesForPath(const QString& path) const;

    KQWatcherDelegate* delegate() const;
    void setDelegate(KQWatcherDelegate* delegate); // not owned
    bool alwaysPostNotifications() const;
    void setAlwaysPostNotifications(bool always);

    // The names reported for a set of notes, in the order they are reported.
    static QStringList notificationNames(quint32 notes);

private:
    using WatchId = InotifyHub::WatchId;
    static constexpr WatchId Dropped = -2;

    struct Entry {
        WatchId watch = Dropped; // once the kernel dropped the watch (the item went)
        quint32 notes = 0;
        off_t size = 0;
        nlink_t links = 0;
    };
    struct Report {
        QString path;
        quint32 notes;
    };

    void inotifyEvents(std::vector<InotifyHub::Event> events) override;
    void noteEvent(WatchId watch, uint32_t mask, std::vector<Report>& reports);
    void forget(const QString& path); // needs m_mutex held

    std::unique_ptr<QObject> m_context; // lives on the reporting thread

    mutable std::mutex m_mutex; // guards the members below
    bool m_attached = false;
    QHash<QString, Entry> m_entries;
    QHash<WatchId, QStringList> m_pathsByWatch;
    KQWatcherDelegate* m_delegate = nullptr;
    bool m_alwaysPost = false;
};

} // namespace qy
