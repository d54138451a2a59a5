/*
 * Holds the installed registry and the parts of the interface built on what an implementation
 * supplies: relating a path to its volume, and bringing root source requests to the main thread.
 * gRegistryMutex guards the installed pointer and m_hopsMutex the set of volumes with a hop
 * waiting. Neither is held while ensureRootSource() runs, so that call may come back here.
 */
#include "model/catalogue_registry.h"

#include "platform/dispatch.h"
#include "platform/real_path.h"

namespace qy {

namespace {
std::mutex gRegistryMutex;
std::shared_ptr<CatalogueRegistry> gRegistry;
} // namespace

// The caller gets its own share of the registry, which stays alive even if setShared() replaces it
// meanwhile.
std::shared_ptr<CatalogueRegistry> CatalogueRegistry::shared()
{
    std::lock_guard lock(gRegistryMutex);
    return gRegistry;
}

std::optional<CatalogueRegistry::Place> CatalogueRegistry::placeOf(const QString& path)
{
    const QString real = platform::realPath(path);
    std::shared_ptr<Volume> volume = volumeForPath(real);
    if (!volume)
        return std::nullopt;
    return Place { std::move(volume), real };
}

bool CatalogueRegistry::placesOn(const QString& path, const Volume& volume)
{
    return volumeForPath(path).get() == &volume;
}

void CatalogueRegistry::ensureRootSourceOnMain(
    const std::shared_ptr<CatalogueRegistry>& registry, const std::shared_ptr<Volume>& volume)
{
    if (platform::isMainThread()) {
        registry->ensureRootSource(volume);
        return;
    }
    {
        std::lock_guard lock(registry->m_hopsMutex);
        // insert() reports false when the volume is already in the set, which means its hop has
        // not started yet.
        if (!registry->m_rootSourceHops.insert(volume.get()).second)
            return; // the hop waiting does it, after this request
    }
    // The hop holds the registry and the volume, so the pointer stays the volume's.
    platform::onMain([registry, volume] {
        {
            // Erased before the work, not after: a request that arrives while ensureRootSource()
            // runs then queues a new hop instead of relying on one already under way.
            std::lock_guard lock(registry->m_hopsMutex);
            registry->m_rootSourceHops.erase(volume.get());
        }
        registry->ensureRootSource(volume);
    });
}

void CatalogueRegistry::setShared(std::shared_ptr<CatalogueRegistry> registry)
{
    std::lock_guard lock(gRegistryMutex);
    gRegistry = std::move(registry);
}

} // namespace qy
