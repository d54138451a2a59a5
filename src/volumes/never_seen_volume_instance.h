#pragma once

#include "volumes/volume_instance.h"

namespace qy {

// A volume of the catalogue whose disk has not been mounted since launch: a
// path stored in the catalogue, or found or dropped while its disk is away.
// It is known only by the mount point where its disk is expected, is always
// offline, ignores unmounts, moves and ejects, and posts
// "VolumeMountedMatchingPathForNeverSeenVolume" when its own disk is mounted
// there, so that the catalogue can hand its items over to the real volume.
//
// Its own disk is the one with its identity when it knows one (an archived
// identity); otherwise the one that holds its items' paths. Another disk
// mounted at the same place (two disks both labelled "Untitled") is not.
class NeverSeenVolumeInstance : public VolumeInstance {
public:
    static inline const QString ArchiveClassName = QStringLiteral("QYNeverSeenVolumeInstance");
    static inline const QString MountedMatchingPathNotification
        = QStringLiteral("VolumeMountedMatchingPathForNeverSeenVolume");

    // A volume expected at mountPoint. No identity is read: the disk there
    // is not mounted, and the folder may lie on another disk.
    static std::shared_ptr<NeverSeenVolumeInstance> create(const QString& mountPoint);
    NeverSeenVolumeInstance() = default;

    // Set once its items were handed to a real volume; it then ignores mounts.
    bool converted() const { return m_converted; }
    void setConverted(bool converted) { m_converted = converted; }

    // Whether the disk mounted at mountPoint with identity is this volume's.
    bool isOwnDisk(const QString& mountPoint, const QString& identity) const;
    // Moves to volume (online, and this volume's disk) the items found on it,
    // and, once no item is left, the sources and physical folders too; then
    // the volume is converted. Answers the items moved.
    std::vector<std::shared_ptr<RootItem>> handItemsTo(const std::shared_ptr<VolumeInstance>& volume);

    bool online() const override { return false; }
    void setOnline(bool) override { }
    void reactToOnlineStatus() override { }
    QString getMountPoint() const override { return {}; }
    void getFreeDiskSpace() override { }
    void setupFreeSpaceTester() override { }
    bool eject(std::function<void(const Status&)> = {}) override { return false; }
    bool isSpotlightIndexingEnabled() const override { return true; }
    void volumeMounted(const QString& mountPoint, const QString& identity) override;
    void volumeUnmounted(const QString&) override { }
    void volumeRenamed(const QString&, const QString&, const QString&) override { }
    QString description() const override;

    QString archiveClassName() const override;

protected:
    void onlineSetup() override;

private:
    std::atomic<bool> m_converted = false;
};

} // namespace qy
