#pragma once

#include "catalogue/catalogue.h"
#include "model/library_instance.h"
#include "model/catalogue_registry.h"
#include "volumes/volume_instance.h"

#include <QString>

#include <cstdio>
#include <memory>
#include <vector>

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

// Every library of the catalogue, disk by disk.
inline std::vector<std::shared_ptr<LibraryInstance>> librariesOf(const Catalogue& catalogue)
{
    std::vector<std::shared_ptr<LibraryInstance>> found;
    for (const auto& volume : catalogue.volumes()) {
        for (const auto& item : volume->rootItems()) {
            if (auto library = std::dynamic_pointer_cast<LibraryInstance>(item))
                found.push_back(library);
        }
    }
    return found;
}

} // namespace qy::bench
