#pragma once

#include "catalogue/catalogue.h"
#include "model/library_instance.h"
#include "model/catalogue_registry.h"
#include "volumes/volume_instance.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <vector>

namespace qy::bench {

// The shared catalogue started as the application starts it, over the disks
// mounted at mountPoints: the crawl limited to those disks, which the volumes
// are told it covers (so their root sources are not scanned besides), the
// disk queues resumed and the crawl begun. Null, said on stdout, when a fresh
// catalogue cannot be loaded.
inline std::shared_ptr<Catalogue> startCatalogueOver(const QStringList& mountPoints, const QString& dataFolder,
                                                     int saveDelayMs, int longestSaveWaitMs)
{
    auto catalogue = Catalogue::create(dataFolder);
    CatalogueRegistry::setShared(catalogue);
    catalogue->setSaveDelay(saveDelayMs, longestSaveWaitMs);
    const auto covered = [mountPoints](const QString& mountPoint) { return mountPoints.contains(mountPoint); };
    catalogue->setSearchScope(covered);
    VolumeInstance::setDiscoveryCoverage(covered);
    catalogue->observeVolumes();
    if (!catalogue->loadLibraries()) {
        std::printf("cannot load a fresh catalogue\n");
        return nullptr;
    }
    catalogue->resumeDiskQueues();
    catalogue->initiateSearch();
    return catalogue;
}

// The same over the one disk mounted at root.
inline std::shared_ptr<Catalogue> startCatalogueOver(const QString& root, const QString& dataFolder, int saveDelayMs,
                                                     int longestSaveWaitMs)
{
    return startCatalogueOver(QStringList { root }, dataFolder, saveDelayMs, longestSaveWaitMs);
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
