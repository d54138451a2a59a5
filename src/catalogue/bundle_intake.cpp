#include "catalogue/bundle_intake.h"

#include "catalogue/catalogue.h"
#include "logging/log.h"
#include "model/file_tree.h"
#include "model/library_instance.h"
#include "platform/dispatch.h"
#include "platform/operation_queue.h"
#include "volumes/source_instance.h"
#include "volumes/volume_instance.h"

#include <QDir>

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <typeinfo>

namespace qy {

namespace {

// Items one background operation makes, operations making items at once, and
// items handed to their volumes per turn of the main loop (their volumes then
// watch them a few per turn).
constexpr size_t kItemsPerMaking = 4;
constexpr int kMakingOperations = 4;
constexpr size_t kItemsPerSlice = 16;
constexpr int kSettleCheckMs = 20;

// Once their volumes watch the bundles handed over, one removed since it was
// read is followed as a watched bundle is; the libraries' media folders get
// their items.
void settleHandedOver(const std::vector<std::shared_ptr<RootItem>>& items)
{
    platform::onMainAfter(kSettleCheckMs, [items] {
        for (const auto& item : items) {
            const auto volume = std::dynamic_pointer_cast<VolumeInstance>(item->volume());
            if (volume && volume->watchUpdatePending()) {
                settleHandedOver(items);
                return;
            }
        }
        platform::onBackground([items] {
            for (const auto& item : items) {
                if (!FileTree::factsOf(item->fullPath()).exists) {
                    item->handleItemMove();
                    continue;
                }
                if (typeid(*item) == typeid(LibraryInstance))
                    std::static_pointer_cast<LibraryInstance>(item)->makeMediaFolderItem();
            }
        });
    });
}

} // namespace

// One call's bundles on their way: placed and made in the background, handed
// over on the main thread.
struct BundleIntake::Batch {
    struct Entry {
        QString path;
        std::optional<Catalogue::Placement> placement; // set when an item is made for it
        std::shared_ptr<RootItem> item; // made, not catalogued yet
        std::atomic<bool> ready = false; // placed, and made when needed
    };

    Batch(const QStringList& paths, std::shared_ptr<SourceInstance> scanned, std::function<void(int)> whenDone)
        : entries(size_t(paths.size()))
        , source(std::move(scanned))
        , done(std::move(whenDone))
    {
        for (qsizetype i = 0; i < paths.size(); ++i)
            entries[size_t(i)].path = paths[i];
    }

    std::vector<Entry> entries;
    // Set for what a source's scan found: placed and made by the source's rules.
    std::shared_ptr<SourceInstance> source;
    std::function<void(int)> done;
    std::atomic<bool> handOverAsked = false;
    size_t handedOver = 0; // main thread
    int created = 0; // main thread
};

BundleIntake::BundleIntake(Catalogue& catalogue)
    : m_catalogue(catalogue)
    , m_placeQueue(std::make_unique<platform::OperationQueue>(QStringLiteral("Found bundles")))
    , m_makeQueue(std::make_unique<platform::OperationQueue>(QStringLiteral("Found items"), kMakingOperations))
{
}

BundleIntake::~BundleIntake()
{
    m_placeQueue->cancelAllOperations();
    m_placeQueue->waitUntilAllOperationsAreFinished();
    m_makeQueue->cancelAllOperations();
    m_makeQueue->waitUntilAllOperationsAreFinished();
}

void BundleIntake::setPendingCopyDestinations(std::function<QStringList()> destinations)
{
    m_copyDestinations = std::move(destinations);
}

void BundleIntake::take(
    const QStringList& paths, const std::shared_ptr<SourceInstance>& source, std::function<void(int)> done)
{
    const QStringList copies = m_copyDestinations ? m_copyDestinations() : QStringList();
    QStringList wanted;
    for (const QString& path : paths) {
        LGLogVerbose("Found: %@", path);
        if (path.isEmpty())
            continue;
        const QString clean = QDir::cleanPath(path);
        if (std::any_of(copies.begin(), copies.end(),
                [&](const QString& to) { return QDir::cleanPath(to) == clean; }))
            continue; // the copy writing it catalogues it when it ends
        wanted.append(clean);
    }
    m_batches.push_back(std::make_shared<Batch>(wanted, source, std::move(done)));
    if (m_batches.size() == 1)
        start();
}

void BundleIntake::start()
{
    if (m_batches.empty())
        return;
    m_placeQueue->addOperation([this, batch = m_batches.front()](platform::Operation& operation) {
        place(batch, [&operation] { return operation.isCancelled(); });
    });
}

// One hand-over waits on the main thread at a time, so each turn of its loop
// hands over at most one slice. The intake lives as long as its catalogue.
void BundleIntake::askHandOver(Batch& batch)
{
    if (batch.handOverAsked.exchange(true))
        return;
    platform::onMain([this, catalogue = m_catalogue.weak_from_this()] {
        if (const auto alive = catalogue.lock())
            handOver();
    });
}

void BundleIntake::place(const std::shared_ptr<Batch>& batch, const std::function<bool()>& cancelled)
{
    // In the order of the paths; the items are then made side by side.
    std::set<std::pair<const VolumeInstance*, QString>> placed;
    std::vector<Batch::Entry*> making;
    const auto make = [&] {
        if (making.empty())
            return;
        m_makeQueue->addOperation([this, batch, making](platform::Operation&) {
            for (Batch::Entry* entry : making) {
                entry->item = batch->source
                    ? batch->source->makeItem({ entry->placement->pathFromMountPoint, entry->placement->cache })
                    : Catalogue::makeItem(*entry->placement);
                entry->ready.store(true);
            }
            askHandOver(*batch);
        });
        making.clear();
    };
    for (Batch::Entry& entry : batch->entries) {
        // An empty bundle folder is no library (a library holds its
        // database): what a move left of one it could not remove.
        std::optional<Catalogue::Placement> placement = cancelled() || FileTree::isEmptyFolder(entry.path)
            ? std::nullopt
            : m_catalogue.newPlacementOf(entry.path, batch->source.get());
        if (placement && placed.emplace(placement->volume.get(), placement->pathFromMountPoint).second) {
            entry.placement = std::move(placement);
            making.push_back(&entry);
            if (making.size() == kItemsPerMaking)
                make();
            continue;
        }
        entry.ready.store(true);
    }
    make();
    askHandOver(*batch);
}

void BundleIntake::handOver()
{
    if (m_batches.empty())
        return;
    const std::shared_ptr<Batch> batch = m_batches.front();
    batch->handOverAsked = false; // before looking: an item made from now on asks again
    std::vector<std::shared_ptr<RootItem>> added;
    const auto settle = [&added] {
        if (!added.empty())
            settleHandedOver(added);
    };
    while (batch->handedOver < batch->entries.size()) {
        Batch::Entry& entry = batch->entries[batch->handedOver];
        if (!entry.ready.load()) {
            settle();
            return;
        }
        if (added.size() == kItemsPerSlice) {
            settle();
            askHandOver(*batch);
            return;
        }
        ++batch->handedOver;
        const std::shared_ptr<RootItem> item = std::move(entry.item);
        if (!item)
            continue;
        const auto library = std::dynamic_pointer_cast<LibraryInstance>(item);
        if (item->missing() || (library && library->isDeleted())) {
            LGLogInfo("Not cataloguing %@: it is gone", entry.path);
            item->tearDown();
            continue;
        }
        if (m_catalogue.addUnlessCatalogued(*entry.placement, item) != item)
            continue;
        added.push_back(item);
        ++batch->created;
    }
    settle();
    m_batches.pop_front();
    if (batch->created > 0) {
        m_catalogue.changed();
        m_catalogue.saveLibraries();
    }
    if (batch->done)
        batch->done(batch->created);
    start();
}

} // namespace qy
