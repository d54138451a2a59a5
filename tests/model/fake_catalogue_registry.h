/*
 * Stands in for the shared catalogue during tests, keeping a mutex-guarded list of volumes. A test
 * publishes the registry with install(), fills it through addVolume, and path lookups then search
 * that list. Requests for root sources are only counted, and the filter gives whatever answer the
 * test has set.
 */
#pragma once

#include "fixtures/fake_volume.h"
#include "model/catalogue_registry.h"
#include "model/mount_path.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace qy::test {

// A catalogue of fake volumes: a path belongs to the volume whose last-seen
// mount point holds it most closely. Installed as the shared registry while
// it lives.
class FakeCatalogueRegistry : public CatalogueRegistry {
public:
    static std::shared_ptr<FakeCatalogueRegistry> install()
    {
        auto registry = std::make_shared<FakeCatalogueRegistry>();
        CatalogueRegistry::setShared(registry);
        return registry;
    }
    ~FakeCatalogueRegistry() override = default;

    std::shared_ptr<FakeVolume> addVolume(const QString& mountPoint, const QString& name, bool online = true)
    {
        auto volume = std::make_shared<FakeVolume>(mountPoint, name, online);
        std::lock_guard lock(m_mutex);
        m_volumes.push_back(volume);
        return volume;
    }

    std::shared_ptr<Volume> volumeForPath(const QString& path) override
    {
        std::lock_guard lock(m_mutex);
        std::shared_ptr<FakeVolume> best;
        for (const auto& volume : m_volumes) {
            // Mount points may nest: with volumes at /a and /a/b, the path /a/b/c fits both, and
            // the longer /a/b wins whatever the order of adding. Equal lengths keep the volume
            // added first; a path outside every volume gives null.
            const QString mountPoint = volume->lastSeenMountPoint();
            if (MountPath::relativeToMountPoint(path, mountPoint)
                && (!best || mountPoint.size() > best->lastSeenMountPoint().size()))
                best = volume;
        }
        return best;
    }
    void ensureRootSource(const std::shared_ptr<Volume>&) override { ++rootSourceRequests; }
    void addRootItem(const std::shared_ptr<Volume>& volume, const std::shared_ptr<RootItem>& item) override
    {
        // The cast is unchecked, so the volume passed must really be a FakeVolume.
        std::static_pointer_cast<FakeVolume>(volume)->addRootItem(item);
    }
    bool matchesFilterState(const RootItem&) const override { return filterAccepts; }

    std::atomic<int> rootSourceRequests = 0;
    std::atomic<bool> filterAccepts = true;

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<FakeVolume>> m_volumes;
};

} // namespace qy::test
