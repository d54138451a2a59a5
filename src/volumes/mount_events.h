#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <mutex>
#include <vector>

namespace qy {

namespace platform {
class MountMonitor;
struct MountEntry;
} // namespace platform

// The desktop's mount, unmount and rename reports, handed to every volume
// with the identity of the disk concerned. One instance for the process,
// living on the main thread: the identity of a newly mounted disk is read
// once per report, off the main thread, however many volumes listen, and the
// observers are then called on the main thread.
class MountEvents {
public:
    struct Observer {
        std::function<void(const QString& mountPoint, const QString& identity)> mounted;
        std::function<void(const QString& mountPoint)> unmounted;
        std::function<void(const QString& oldMountPoint, const QString& newMountPoint, const QString& identity)> renamed;
        // After any change of the table, second mounts of a disk (bind
        // mounts) included, which the three above leave out. Any may be empty.
        std::function<void()> changed;
    };

    // Made on the main thread on first use, from whatever thread asks.
    static MountEvents& shared();

    // Callable from any thread. Observers are called on the main thread
    // without any lock held, so they may add or remove observers. Adding one
    // reads the mount table again.
    quint64 addObserver(Observer observer);
    void removeObserver(quint64 id);

    // Reads the mount table again at once instead of waiting for the
    // kernel's wake-up. Main thread only.
    void refresh();

private:
    MountEvents();
    void mounted(const platform::MountEntry& entry);
    void unmounted(const platform::MountEntry& entry);
    void renamed(const platform::MountEntry& oldEntry, const platform::MountEntry& newEntry);
    void changed();
    // Whether the mount is the one its file system is known by (not a
    // second mount of a disk mounted elsewhere too).
    bool standsForItsFileSystem(const platform::MountEntry& entry) const;
    // Whether the mount is still in the table as it was reported.
    bool stillMounted(const platform::MountEntry& entry) const;
    std::vector<Observer> observers() const;

    QPointer<platform::MountMonitor> m_monitor; // a child of the application object
    mutable std::mutex m_mutex; // guards the observers
    std::vector<std::pair<quint64, Observer>> m_observers;
    quint64 m_nextId = 1;
};

} // namespace qy
