#pragma once

#include <QString>

namespace qy {

class KQWatcher;

// Hears of every change a KQWatcher reports, on the watcher's thread.
class KQWatcherDelegate {
public:
    virtual void watcherReceivedNotification(KQWatcher& watcher, const QString& notificationName,
                                             const QString& path) = 0;

protected:
    ~KQWatcherDelegate() = default;
};

} // namespace qy
