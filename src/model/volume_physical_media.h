#pragma once

#include <QString>

#include <map>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace qy {

namespace platform {
class KeyedArchiver;
class KeyedUnarchiver;
} // namespace platform

class PhysicalExternalFile;
class PhysicalMediaFolder;
class PhysicalOriginalsGroup;
class Volume;

// What a volume holds of the physical layer: its external media folders by
// identifier and the one group of its external original files. The volume
// owns it (made on first use); the volumes layer archives its content and
// sends reactToOnlineStatus() when the volume's online state is set.
class VolumePhysicalMedia {
public:
    explicit VolumePhysicalMedia(const std::shared_ptr<Volume>& volume);

    // The volume's physical media, made on first use.
    static std::shared_ptr<VolumePhysicalMedia> of(const std::shared_ptr<Volume>& volume);

    std::vector<std::shared_ptr<PhysicalMediaFolder>> physicalMediaFolders() const;
    // The folder whose place below the mount point is that path (ignoring case).
    std::shared_ptr<PhysicalMediaFolder> mediaFolderWithPath(const QString& pathFromMountPoint) const;
    void addPhysicalMediaFolder(const std::shared_ptr<PhysicalMediaFolder>& folder);
    void removePhysicalMediaFolder(const PhysicalMediaFolder& folder);
    std::shared_ptr<PhysicalOriginalsGroup> externalMediaGroup() const;
    // Replaces the originals group (a decoded one), giving it this volume.
    void setExternalMediaGroup(const std::shared_ptr<PhysicalOriginalsGroup>& group);

    // The file of that identifier in any group of the volume (the catalogue
    // loader links references to their files by it).
    std::shared_ptr<PhysicalExternalFile> physicalFile(const QString& uuid) const;

    // The volume's archive keys "physicalMediaFolders" and "externalMediaGroup";
    // decoded groups take this volume (a new originals group when none is held).
    void encode(platform::KeyedArchiver& archiver) const;
    void decode(platform::KeyedUnarchiver& unarchiver);
    // Registers the physical classes with the keyed unarchiver.
    static void registerArchiveClasses();

    // Every media folder checks its presence again.
    void reactToOnlineStatus();
    // The external originals are looked at again (after loading, and in
    // turns while running), in the order of their identifiers: at most count
    // of them, from the first after the one whose identifier is `after`
    // (from the first of all when it is empty), until stopped answers true (a
    // quit: hundreds of thousands of files take seconds).
    struct OriginalsChecked {
        QString last;         // the identifier of the last one looked at; empty once the last of all was
        bool changed = false; // one was found gone, back or of another size
    };
    OriginalsChecked checkExternalOriginals(const std::function<bool()>& stopped = {}, const QString& after = {},
                                            size_t count = std::numeric_limits<size_t>::max());

    // The process-wide lock of the factories that find or make media folders,
    // their items, media-folder events and their references: finding and
    // making those never interleave. Files are found and made under their
    // group's own lock, and external originals need no more than that.
    static std::recursive_mutex& factoryMutex();

private:
    std::weak_ptr<Volume> m_volume;
    mutable std::mutex m_mutex;
    std::map<QString, std::shared_ptr<PhysicalMediaFolder>> m_folders;
    std::shared_ptr<PhysicalOriginalsGroup> m_originals;
};

} // namespace qy
