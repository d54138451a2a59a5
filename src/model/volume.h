#pragma once

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

namespace qy {

namespace platform {
class OperationQueue;
}

class RootItem;
class VolumePhysicalMedia;

// What the library model needs of the volume that holds its items. The
// volumes layer implements it; tests use a small fake. Volumes are owned by
// shared pointers and items refer to them weakly.
class Volume {
public:
    virtual ~Volume() = default;

    // Mounted and usable. Items test it before every disk access.
    virtual bool online() const = 0;

    // The current mount point ("/" for the start-up disk); empty while not mounted.
    virtual QString mountPoint() const = 0;

    // Where the volume was last seen mounted; empty when never seen.
    virtual QString lastSeenMountPoint() const = 0;

    // The name shown in the sources list and in log lines.
    virtual QString displayName() const = 0;

    // The volume's root items (libraries, caches, media folders, groups, placeholders).
    virtual std::vector<std::shared_ptr<RootItem>> rootItems() const = 0;

    // The serial queue for the volume's disk work, or null where the caller
    // should do the work itself (tests).
    virtual platform::OperationQueue* diskOpQueue() const = 0;

    // An item's bundle moved on the volume: its file-system events are
    // followed at the new place from now on. Any thread.
    virtual void rootItemMoved() { }

    // The current mount point when mounted, else the last one seen.
    QString mostReliableMountPoint() const
    {
        const QString current = mountPoint();
        return current.isEmpty() ? lastSeenMountPoint() : current;
    }

private:
    // The volume's shared media folders and external originals, made on first
    // use by VolumePhysicalMedia::of().
    friend class VolumePhysicalMedia;
    std::mutex m_physicalMediaMutex;
    std::shared_ptr<VolumePhysicalMedia> m_physicalMedia;
};

} // namespace qy
