/*
 * Brings the reports of the mount monitor to the registered observers. A mount or a move is
 * handled in three steps: the signal arrives on the main thread, the disk's identity is read in
 * the background, and back on the main thread the table is asked again before anyone is told. An
 * unmount needs no identity and is told at once. The observer list and the id counter share one
 * mutex, which is released before observers are called.
 */
#include "volumes/mount_events.h"

#include "logging/log.h"
#include "platform/dispatch.h"
#include "platform/mount_monitor.h"
#include "volumes/volume_identity.h"

#include <QCoreApplication>

namespace qy {

using platform::MountEntry;

MountEvents& MountEvents::shared()
{
    // Made with new and not deleted here, which is why the queued lambdas below can capture a bare
    // this.
    static MountEvents* instance = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { platform::onMainSync([] { instance = new MountEvents(); }); });
    return *instance;
}

MountEvents::MountEvents()
{
    // The application object must exist by now. As the parent it deletes the monitor at its own
    // end; the QPointer then turns null, which the checks of m_monitor below answer.
    m_monitor = new platform::MountMonitor(QCoreApplication::instance());
    QObject::connect(m_monitor, &platform::MountMonitor::didMount, m_monitor,
                     [this](const MountEntry& entry) { mounted(entry); });
    QObject::connect(m_monitor, &platform::MountMonitor::didUnmount, m_monitor,
                     [this](const MountEntry& entry) { unmounted(entry); });
    QObject::connect(m_monitor, &platform::MountMonitor::didRename, m_monitor,
                     [this](const MountEntry& oldEntry, const MountEntry& newEntry) { renamed(oldEntry, newEntry); });
    // Qt runs slots in the order of their connection, so on an unmount observers hear unmounted
    // before changed. On a mount changed comes first, as mounted still waits for the identity.
    for (const auto signal : { &platform::MountMonitor::didMount, &platform::MountMonitor::didUnmount }) {
        QObject::connect(m_monitor, signal, m_monitor, [this](const MountEntry&) { changed(); });
    }
    QObject::connect(m_monitor, &platform::MountMonitor::didRename, m_monitor,
                     [this](const MountEntry&, const MountEntry&) { changed(); });
}

void MountEvents::changed()
{
    // Works on a copy: an observer removed by an earlier one in this round is still called, and
    // one added meanwhile waits for the next round.
    for (const Observer& observer : observers()) {
        if (observer.changed)
            observer.changed();
    }
}

quint64 MountEvents::addObserver(Observer observer)
{
    quint64 id = 0;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextId++;
        m_observers.emplace_back(id, std::move(observer));
    }
    // The table is compared with the last copy read: bring it up to date, so
    // that a disk mounted since then and gone before the next wake-up is
    // still reported gone.
    if (platform::isMainThread())
        refresh();
    else
        platform::onMain([this] { refresh(); });
    return id;
}

void MountEvents::removeObserver(quint64 id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_observers, [id](const auto& entry) { return entry.first == id; });
}

void MountEvents::refresh()
{
    if (m_monitor)
        m_monitor->refresh();
}

std::vector<MountEvents::Observer> MountEvents::observers() const
{
    std::lock_guard lock(m_mutex);
    std::vector<Observer> copy;
    copy.reserve(m_observers.size());
    for (const auto& entry : m_observers)
        copy.push_back(entry.second);
    return copy;
}

bool MountEvents::stillMounted(const MountEntry& entry) const
{
    if (!m_monitor)
        return false;
    const MountEntry* current = m_monitor->table().entryForMountPoint(entry.mountPoint);
    // The mount point alone is not enough, since another disk may have taken the same place in the
    // meantime.
    return current && current->identity() == entry.identity();
}

bool MountEvents::standsForItsFileSystem(const MountEntry& entry) const
{
    if (!m_monitor)
        return true;
    const platform::MountTable& table = m_monitor->table();
    const MountEntry* current = table.entryForMountPoint(entry.mountPoint);
    // Compares addresses within the table, hence the lookup of the table's own row instead of the
    // entry passed in. A mount already gone answers true here; mounted() drops it later through
    // stillMounted().
    return !current || &table.standingFor(*current) == current;
}

void MountEvents::mounted(const MountEntry& entry)
{
    LGLogVerbose("Volume mounted at %@", entry.mountPoint);
    // A second mount of a disk already mounted shows nothing new: the disk
    // stays known by its primary mount.
    if (!standsForItsFileSystem(entry))
        return;
    // Reading the marker and describing the disk may wait on the disk.
    platform::onBackground([this, entry] {
        const QString identity = VolumeIdentity::volumeIdentifierFromPath(entry.mountPoint).value_or(QString());
        platform::onMain([this, entry, identity] {
            // Gone again before its identity was known: the unmount was told.
            if (identity.isEmpty() || !stillMounted(entry))
                return;
            for (const Observer& observer : observers()) {
                if (observer.mounted)
                    observer.mounted(entry.mountPoint, identity);
            }
        });
    });
}

void MountEvents::unmounted(const MountEntry& entry)
{
    LGLogVerbose("Volume unmounted from %@", entry.mountPoint);
    VolumeIdentity::forgetMountPoint(entry.mountPoint);
    for (const Observer& observer : observers()) {
        if (observer.unmounted)
            observer.unmounted(entry.mountPoint);
    }
    // Another mount of the same file system may now be the one it is known by.
    if (!m_monitor)
        return;
    // With a disk at /media/a and a second mount of it at /mnt/b, the second was not told when it
    // came. Once /media/a goes, /mnt/b may stand for the disk and is then reported as mounted. If
    // /mnt/b goes instead, /media/a is reported again, so observers must bear a repeated report.
    for (const MountEntry& other : m_monitor->table().entries()) {
        if (!other.system && other.major == entry.major && other.minor == entry.minor
            && other.mountPoint != entry.mountPoint && standsForItsFileSystem(other))
            mounted(other);
    }
}

void MountEvents::renamed(const MountEntry& oldEntry, const MountEntry& newEntry)
{
    LGLogVerbose("Volume moved from %@ to %@", oldEntry.mountPoint, newEntry.mountPoint);
    VolumeIdentity::forgetMountPoint(oldEntry.mountPoint);
    platform::onBackground([this, oldEntry, newEntry] {
        const QString identity = VolumeIdentity::volumeIdentifierFromPath(newEntry.mountPoint).value_or(QString());
        platform::onMain([this, oldEntry, newEntry, identity] {
            // Unlike for a mount, an empty identity does not hold the report back: observers of a
            // move must cope with one.
            if (!stillMounted(newEntry))
                return;
            for (const Observer& observer : observers()) {
                if (observer.renamed)
                    observer.renamed(oldEntry.mountPoint, newEntry.mountPoint, identity);
            }
        });
    });
}

} // namespace qy
