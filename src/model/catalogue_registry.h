#pragma once

#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace qy {

class RootItem;
class Volume;

// What the library model asks of the catalogue that holds its volumes: the
// main window implements it and installs it once at start-up; tests install
// a fake. Every member may be called from any thread.
class CatalogueRegistry {
public:
    virtual ~CatalogueRegistry() = default;

    // The catalogue's volume for a real path of media (see placeOf), made
    // and registered when there is none yet; null when the path belongs to
    // no volume. A path that is there lies on the disk mounted where it is;
    // one that is not lies on the known volume whose mount point holds it
    // most closely, else waits on a volume expected where its disk would be
    // mounted: it is never taken for a file of the disk that holds the
    // folders above it.
    virtual std::shared_ptr<Volume> volumeForPath(const QString& path) = 0;
    // Whether volumeForPath places the real path on that volume now, without
    // making any volume.
    virtual bool placesOn(const QString& path, const Volume& volume);
    // Where a path the library model meets (a media link's target, a media
    // folder) lies: its real place (platform::realPath: links resolved, a
    // disk mounted at several places seen through its primary mount) and the
    // catalogue's volume for that place. Whoever relates the path to the
    // volume's mount point relates the real path. Nothing when the path
    // belongs to no volume. Reads the disk.
    struct Place {
        std::shared_ptr<Volume> volume;
        QString path;
    };
    std::optional<Place> placeOf(const QString& path);
    // Makes sure the volume has its root source unless the user removed it.
    virtual void ensureRootSource(const std::shared_ptr<Volume>& volume) = 0;
    // ensureRootSource on the main thread: at once there, else soon, one hop
    // per volume waiting at a time however many threads ask meanwhile (a
    // scan asks for every link it meets).
    static void ensureRootSourceOnMain(
        const std::shared_ptr<CatalogueRegistry>& registry, const std::shared_ptr<Volume>& volume);
    // Adds a new root item (a media folder) to its volume's items.
    virtual void addRootItem(const std::shared_ptr<Volume>& volume, const std::shared_ptr<RootItem>& item)
        = 0;
    // Whether the item passes the current toolbar filters.
    virtual bool matchesFilterState(const RootItem& item) const = 0;

    // The installed registry, or null before start-up installed one.
    static std::shared_ptr<CatalogueRegistry> shared();
    static void setShared(std::shared_ptr<CatalogueRegistry> registry);

private:
    std::mutex m_hopsMutex;
    std::set<const Volume*> m_rootSourceHops; // volumes whose hop waits for the main thread
};

} // namespace qy
