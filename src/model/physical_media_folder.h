#pragma once

#include "model/physical_group.h"

#include <atomic>
#include <cstdint>

namespace qy {

class ESEvent;
class MediaFolderInstance;

// An external media folder of one or more libraries, shared by the media
// folder items that show it: whether it is missing, the items, and its files'
// sizes and states kept current. It lives in its volume while it has files or
// items.
//
// The folder is followed by its identity (device and inode) instead of an open
// descriptor, which would keep its disk from being unmounted: a folder renamed
// inside its parent folder is found again; one moved elsewhere counts as gone.
class PhysicalMediaFolder : public PhysicalGroup {
public:
    static inline const QString ArchiveClassName = QStringLiteral("QYPhysicalMediaFolder");

    PhysicalMediaFolder();
    ~PhysicalMediaFolder() override;
    static std::shared_ptr<PhysicalMediaFolder> create(
        const QString& pathFromMountPoint, const std::shared_ptr<Volume>& volume);
    static void registerArchiveClass();

    bool missing() const { return m_missing; }
    void setMissing(bool missing) { m_missing = missing; }

    std::vector<std::shared_ptr<MediaFolderInstance>> mediaFolderInstances() const;
    // The item of that library, if the folder has one (found under the lock).
    std::shared_ptr<MediaFolderInstance> mediaFolderInstanceForLibrary(const void* library) const;
    void addMediaFolderInstance(const std::shared_ptr<MediaFolderInstance>& item);
    void removeMediaFolderInstance(const std::shared_ptr<MediaFolderInstance>& item);
    // Leaves the volume when it holds neither files nor items.
    void removeIfUnused();

    // Sent when the volume's online state is set, and to a new folder: tests
    // that the folder is there, takes its current place, reads its files' sizes
    // on the volume's disk queue and starts following it.
    void reactToOnlineStatus() override;
    void scanFileSizes();
    void handleFolderChanges();
    void handleFolderDeletion();
    void handleFolderMove();

    // Following the folder.
    void observeForFolderChanges();
    void stopObservingForFolderChanges();
    bool isObserving() const;
    // Where the followed folder is now; empty when it cannot be found.
    QString getCurrentPath() const;
    void setupFromPath();
    void handleItemMove();
    void handleESEvent(const ESEvent& event);

    QString archiveClassName() const override;
    void encode(platform::KeyedArchiver& archiver) const override;
    void decode(platform::KeyedUnarchiver& unarchiver) override;

protected:
    void physicalFileRemoved(const std::shared_ptr<PhysicalExternalFile>& file) override;

private:
    std::shared_ptr<PhysicalMediaFolder> sharedFolder();
    // The path below this volume's mount point, or the path kept as it is when
    // it lies on another volume.
    QString relativeOnThisVolume(const QString& absolutePath) const;

    std::atomic<bool> m_missing = false;
    std::vector<std::shared_ptr<MediaFolderInstance>> m_items; // guarded by the group's lock
    bool m_observing = false; // guarded by the group's lock
    uint64_t m_device = 0;
    uint64_t m_inode = 0;
};

} // namespace qy
