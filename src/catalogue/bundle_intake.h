#pragma once

#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

namespace qy {

namespace platform {
class OperationQueue;
}

class Catalogue;
class SourceInstance;

// How found bundles enter the catalogue: what the discovery crawl and the
// sources' scans find. Each call's bundles are placed in the order of their
// paths (the volumes and root sources they make must be), their items made
// side by side on background threads, each bundle read once, and handed to
// their volumes on the main thread a few per turn of its event loop. Calls
// are taken one after the other. Bundles that a copy is writing are left to
// the copy.
//
// Owned by the catalogue, made once it is held by its shared pointer; main
// thread.
class BundleIntake {
public:
    explicit BundleIntake(Catalogue& catalogue);
    // Cancels the operations under way and waits for them: they use the catalogue.
    ~BundleIntake();
    BundleIntake(const BundleIntake&) = delete;
    BundleIntake& operator=(const BundleIntake&) = delete;

    // Destinations of copies in progress.
    void setPendingCopyDestinations(std::function<QStringList()> destinations);
    // Catalogues the bundles, by the source's rules when a source's scan found
    // them. A bundle catalogued meanwhile by other means keeps its item; one
    // that is gone by then is not catalogued. Then done gets how many items
    // were made, and a refresh and a save are asked for when any was.
    void take(const QStringList& paths, const std::shared_ptr<SourceInstance>& source, std::function<void(int)> done);

private:
    struct Batch;

    void start();
    void place(const std::shared_ptr<Batch>& batch, const std::function<bool()>& cancelled);
    void askHandOver(Batch& batch);
    void handOver();

    Catalogue& m_catalogue;
    std::deque<std::shared_ptr<Batch>> m_batches; // oldest first
    std::unique_ptr<platform::OperationQueue> m_placeQueue; // placing, one batch after the other
    std::unique_ptr<platform::OperationQueue> m_makeQueue; // making their items, side by side
    std::function<QStringList()> m_copyDestinations;
};

} // namespace qy
