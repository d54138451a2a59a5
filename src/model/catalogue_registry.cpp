#include "model/catalogue_registry.h"

#include <mutex>

namespace qy {

namespace {
std::mutex gRegistryMutex;
std::shared_ptr<CatalogueRegistry> gRegistry;
} // namespace

std::shared_ptr<CatalogueRegistry> CatalogueRegistry::shared()
{
    std::lock_guard lock(gRegistryMutex);
    return gRegistry;
}

void CatalogueRegistry::setShared(std::shared_ptr<CatalogueRegistry> registry)
{
    std::lock_guard lock(gRegistryMutex);
    gRegistry = std::move(registry);
}

} // namespace qy
