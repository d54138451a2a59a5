/*
 * Follows single files and folders through the shared inotify hub and turns kernel masks into
 * named reports. addPath takes a watch and records the item's size and link count as a baseline;
 * inotifyEvents then runs a batch through noteEvent, which compares against that baseline and
 * keeps only the notes each path asked for. m_entries maps a path to its watch and m_pathsByWatch
 * maps back, so both must change together under m_mutex. Reports are collected under the mutex and
 * delivered after it is released.
 */
#include "watching/kq_watcher.h"

#include "logging/log.h"
#include "platform/notification_center.h"
#include "platform/path_bytes.h"
#include "watching/kq_watcher_delegate.h"

#include <QObject>
#include <QPointer>

#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qy {

const QString KQWatcher::FileRenamedNotification = QStringLiteral("KQWatcherFileRenamedNotification");
const QString KQWatcher::FileWrittenToNotification = QStringLiteral("KQWatcherFileWrittenToNotification");
const QString KQWatcher::FileDeletedNotification = QStringLiteral("KQWatcherFileDeletedNotification");
const QString KQWatcher::FileAttributesChangedNotification
    = QStringLiteral("KQWatcherFileAttributesChangedNotification");
const QString KQWatcher::FileSizeIncreasedNotification = QStringLiteral("KQWatcherFileSizeIncreasedNotification");
const QString KQWatcher::LinkCountChangedNotification = QStringLiteral("KQWatcherLinkCountChangedNotification");
const QString KQWatcher::AccessWasRevokedNotification = QStringLiteral("KQWatcherAccessWasRevokedNotification");

namespace {

constexpr uint32_t kContentMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

// IN_MASK_ADD widens a watch the kernel already has on the same inode instead of replacing its
// mask, so another holder sharing it keeps its events. Extend alone adds only IN_MODIFY; Link
// alone adds the entry events and IN_ATTRIB.
uint32_t maskFor(quint32 notes)
{
    // The item's own removal and moves are always followed, and the kernel
    // always reports unmounts; the notes filter what is reported.
    uint32_t mask = IN_DELETE_SELF | IN_MOVE_SELF | IN_MASK_ADD;
    if (notes & (KQWatcher::Write | KQWatcher::Extend))
        mask |= IN_MODIFY;
    if (notes & (KQWatcher::Write | KQWatcher::Link))
        mask |= kContentMask; // a folder is written to when its entries change
    if (notes & (KQWatcher::Attrib | KQWatcher::Link))
        mask |= IN_ATTRIB;
    return mask;
}

} // namespace

KQWatcher::KQWatcher() : m_context(std::make_unique<QObject>())
{
}

KQWatcher::~KQWatcher()
{
    // Gives back the watches no other watcher or stream holds.
    InotifyHub::shared().detach(this);
}

QStringList KQWatcher::notificationNames(quint32 notes)
{
    // The table's order is the delivery order, not the bit order: notes 0x6 (Write and Extend)
    // give the written name first, then the size one.
    const std::pair<quint32, const QString*> order[] = {
        { Rename, &FileRenamedNotification },
        { Write, &FileWrittenToNotification },
        { Delete, &FileDeletedNotification },
        { Attrib, &FileAttributesChangedNotification },
        { Extend, &FileSizeIncreasedNotification },
        { Link, &LinkCountChangedNotification },
        { Revoke, &AccessWasRevokedNotification },
    };
    QStringList names;
    for (const auto& [note, name] : order) {
        if (notes & note)
            names.append(*name);
    }
    return names;
}

bool KQWatcher::addPath(const QString& path, quint32 notes)
{
    if (path.isEmpty())
        return false;
    std::lock_guard lock(m_mutex);
    // A path whose item went still has an entry, so following a new item there takes removePath
    // first and then addPath.
    if (m_entries.contains(path))
        return true;
    const QByteArray encoded = platform::pathBytes(path);
    struct stat st;
    if (::stat(encoded.constData(), &st) != 0) {
        LGLogDebug("Cannot watch %@: %@", path, std::strerror(errno));
        return false;
    }
    InotifyHub& hub = InotifyHub::shared();
    // A failed attach leaves m_attached false, so the next addPath tries again.
    if (!m_attached) {
        const Status attached = hub.attach(this, m_context.get());
        if (!attached) {
            LGLogError("Cannot watch files: %@", attached.error());
            return false;
        }
        m_attached = true;
    }
    int error = 0;
    const std::optional<WatchId> watch = hub.add(this, encoded, maskFor(notes & AllNotes), st.st_dev, &error);
    if (!watch) {
        LGLogDebug("Cannot watch %@: %@", path, std::strerror(error));
        return false;
    }
    m_entries.insert(path, Entry { *watch, notes & AllNotes, st.st_size, st.st_nlink });
    m_pathsByWatch[*watch].append(path);
    return true;
}

// Two paths can share one watch: forgetting the first only shortens the list, and forgetting the
// second empties it and releases the watch. An entry marked Dropped is in no list and has no watch
// to give back.
void KQWatcher::forget(const QString& path)
{
    const Entry entry = m_entries.take(path);
    if (entry.watch == Dropped)
        return;
    QStringList& paths = m_pathsByWatch[entry.watch];
    paths.removeAll(path);
    if (paths.isEmpty()) {
        m_pathsByWatch.remove(entry.watch);
        InotifyHub::shared().release(this, entry.watch);
    }
}

void KQWatcher::removePath(const QString& path)
{
    std::lock_guard lock(m_mutex);
    if (m_entries.contains(path))
        forget(path);
}

void KQWatcher::removeAllPaths()
{
    std::lock_guard lock(m_mutex);
    // keys() is a copy, which lets forget take entries out of m_entries during the loop.
    for (const QString& path : m_entries.keys())
        forget(path);
}

int KQWatcher::numberOfWatchedPaths() const
{
    std::lock_guard lock(m_mutex);
    return int(m_entries.size());
}

quint32 KQWatcher::notesForPath(const QString& path) const
{
    std::lock_guard lock(m_mutex);
    return m_entries.value(path).notes;
}

KQWatcherDelegate* KQWatcher::delegate() const
{
    std::lock_guard lock(m_mutex);
    return m_delegate;
}

void KQWatcher::setDelegate(KQWatcherDelegate* delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = delegate;
}

bool KQWatcher::alwaysPostNotifications() const
{
    std::lock_guard lock(m_mutex);
    return m_alwaysPost;
}

void KQWatcher::setAlwaysPostNotifications(bool always)
{
    std::lock_guard lock(m_mutex);
    m_alwaysPost = always;
}

void KQWatcher::noteEvent(WatchId watch, uint32_t mask, std::vector<Report>& reports)
{
    if (mask & IN_Q_OVERFLOW) {
        LGLogError("Error in KQWatcher watcherThread: %@", "the kernel dropped events");
        return;
    }
    // A watch already forgotten gives an empty list, so events still queued for it report nothing.
    const QStringList paths = m_pathsByWatch.value(watch);
    for (const QString& path : paths) {
        Entry& entry = m_entries[path];
        quint32 notes = 0;
        if (mask & IN_MOVE_SELF)
            notes |= Rename;
        if (mask & (IN_MODIFY | kContentMask))
            notes |= Write;
        if (mask & IN_DELETE_SELF)
            notes |= Delete;
        if (mask & IN_ATTRIB)
            notes |= Attrib;
        if (mask & IN_UNMOUNT)
            notes |= Revoke;
        struct stat st;
        // When stat fails, the notes read from the mask still count and the old baseline stays.
        if ((mask & (IN_MODIFY | IN_ATTRIB | kContentMask)) && ::stat(platform::pathBytes(path).constData(), &st) == 0) {
            // With a baseline of 100, a write that grows the file to 150 is Write and Extend; a
            // truncation to 40 is Write alone and makes 40 the baseline, so growing to 60 is
            // Extend again.
            if ((mask & IN_MODIFY) && st.st_size > entry.size)
                notes |= Extend;
            if (st.st_nlink != entry.links)
                notes |= Link;
            entry.size = st.st_size;
            entry.links = st.st_nlink;
        }
        // A shared watch can deliver events that only another path asked for, so each path filters
        // again: 0x6 found against 0x4 wanted reports 0x4.
        if (notes & entry.notes)
            reports.push_back(Report { path, notes & entry.notes });
    }
    // The kernel has dropped the descriptor by now, so Dropped keeps forget from releasing an id
    // that no longer stands for this item.
    if (mask & IN_IGNORED) {
        // The item went: its entry stays until removed, with nothing to watch.
        for (const QString& path : paths)
            m_entries[path].watch = Dropped;
        m_pathsByWatch.remove(watch);
    }
}

void KQWatcher::inotifyEvents(std::vector<InotifyHub::Event> events)
{
    std::vector<Report> reports;
    {
        // std::mutex is not recursive: a delegate that calls addPath or removePath would deadlock
        // if the lock were held through delivery.
        std::lock_guard lock(m_mutex);
        for (const InotifyHub::Event& event : events)
            noteEvent(event.watch, event.mask, reports);
    }
    // A delegate may destroy the watcher; the context goes with it.
    QPointer<QObject> alive = m_context.get();
    // Posted by address only: the watcher is not owned through the notification.
    const std::shared_ptr<KQWatcher> sender(std::shared_ptr<KQWatcher>(), this);
    for (const Report& report : reports) {
        for (const QString& name : notificationNames(report.notes)) {
            KQWatcherDelegate* delegate;
            bool always;
            {
                std::lock_guard lock(m_mutex);
                delegate = m_delegate;
                always = m_alwaysPost;
            }
            if (delegate)
                delegate->watcherReceivedNotification(*this, name, report.path);
            // The post below hands out this as sender, so a watcher destroyed by its delegate must
            // stop here.
            if (!alive)
                return;
            if (!delegate || always)
                platform::NotificationCenter::workspaceCenter().post(name, sender,
                                                                     { { QStringLiteral("path"), report.path } });
        }
    }
}

} // namespace qy
