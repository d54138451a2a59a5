#pragma once

#include "catalogue/catalogue.h"
#include "model/catalogue_registry.h"
#include "volumes/volume_instance.h"

#include <QString>

#include <cstdio>
#include <memory>

namespace qy::bench {

// The shared catalogue started as the application starts it, over the one
// disk mounted at root: the crawl limited to that disk, which the volumes are
// told it covers (so its root source is not scanned besides), the disk
// queues resumed and the crawl begun. Null, said on stdout, when a fresh
// catalogue cannot be loaded.
inline std::shared_ptr<Catalogue> startCatalogueOver(const QString& root, const QString& dataFolder, int saveDelayMs,
                                                     int longestSaveWaitMs)
{
    auto catalogue = Catalogue::create(dataFolder);
    CatalogueRegistry::setShared(catalogue);
    catalogue->setSaveDelay(saveDelayMs, longestSaveWaitMs);
    catalogue->setSearchScope([root](const QString& mountPoint) { return mountPoint == root; });
    VolumeInstance::setDiscoveryCoverage([root](const QString& mountPoint) { return mountPoint == root; });
    catalogue->observeVolumes();
    if (!catalogue->loadLibraries()) {
        std::printf("cannot load a fresh catalogue\n");
        return nullptr;
    }
    catalogue->resumeDiskQueues();
    catalogue->initiateSearch();
    return catalogue;
}

} // namespace qy::bench
