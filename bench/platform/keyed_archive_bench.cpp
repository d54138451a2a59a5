// Archives and unarchives a catalogue-like graph of 20,000 objects (100
// libraries of 199 events), each with ten properties and a back reference to
// its owner. The goal is under 200 ms each way on one core.

#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"

#include <QDateTime>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace qy::platform;

// Makes a three-level graph of items and times turning it into archive bytes and back. BenchItem
// writes and reads its own properties, and the archiver finds its class again by the name it
// reports. Parents hold their children strongly while children hold their owner weakly, so whoever
// keeps the root keeps the whole graph. The 200 ms goal is not checked here; the run only reports
// times.
constexpr int kLibraries = 100;
constexpr int kEventsPerLibrary = 199;

class BenchItem final : public Archivable {
public:
    // Has to equal the name unarchive() registers, as that is how the class is found for the
    // archived objects.
    QString archiveClassName() const override { return QStringLiteral("QYBenchItem"); }
    void encode(KeyedArchiver& archiver) const override
    {
        archiver.encodeString(QStringLiteral("uuid"), uuid);
        archiver.encodeString(QStringLiteral("displayName"), name);
        archiver.encodeString(QStringLiteral("pathFromMountPoint"), path);
        archiver.encodeUInt64(QStringLiteral("totalSize"), size);
        archiver.encodeInt64(QStringLiteral("lastScanVersion"), version);
        archiver.encodeBool(QStringLiteral("expanded"), expanded);
        archiver.encodeDouble(QStringLiteral("gain"), gain);
        archiver.encodeDate(QStringLiteral("lastModified"), modified);
        // lock() gives null for the root, which has no owner, so a null object is encoded there.
        archiver.encodeObject(QStringLiteral("owner"), owner.lock());
        archiver.encodeObjects(QStringLiteral("events"), children);
    }
    void decode(KeyedUnarchiver& unarchiver) override
    {
        // Keys and types mirror encode() one for one; a property added or renamed on one side
        // needs the same change on the other.
        uuid = unarchiver.decodeString(QStringLiteral("uuid"));
        name = unarchiver.decodeString(QStringLiteral("displayName"));
        path = unarchiver.decodeString(QStringLiteral("pathFromMountPoint"));
        size = unarchiver.decodeUInt64(QStringLiteral("totalSize"));
        version = unarchiver.decodeInt64(QStringLiteral("lastScanVersion"));
        expanded = unarchiver.decodeBool(QStringLiteral("expanded"));
        gain = unarchiver.decodeDouble(QStringLiteral("gain"));
        modified = unarchiver.decodeDate(QStringLiteral("lastModified"));
        owner = unarchiver.decodeObject<BenchItem>(QStringLiteral("owner"));
        children = unarchiver.decodeObjects<BenchItem>(QStringLiteral("events"));
    }

    QString uuid;
    QString name;
    QString path;
    quint64 size = 0;
    qint64 version = 0;
    bool expanded = false;
    double gain = 0;
    QDateTime modified;
    // Weak because the owner already holds this item in children. A strong pointer would form a
    // cycle, and no graph would ever be freed.
    std::weak_ptr<BenchItem> owner;
    std::vector<std::shared_ptr<BenchItem>> children;
};

std::shared_ptr<BenchItem> makeItem(int index, const std::shared_ptr<BenchItem>& owner)
{
    auto item = std::make_shared<BenchItem>();
    item->uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    item->name = QStringLiteral("Item %1").arg(index);
    item->path = QStringLiteral("/Projects/Library %1.fcpbundle/Event %2").arg(index / kEventsPerLibrary).arg(index);
    // Widened before multiplying, since an int would overflow from index 1740 on. The last item,
    // index 20000, gets 24691340000, which needs more than 32 bits.
    item->size = quint64(index) * 1234567;
    item->version = 2;
    item->expanded = index % 2 == 0;
    item->gain = index * 0.5;
    item->modified = QDateTime::fromMSecsSinceEpoch(1700000000000 + qint64(index) * 1000, Qt::UTC);
    item->owner = owner;
    return item;
}

// The root owns the libraries, which own their events; everything points
// back at its owner.
std::shared_ptr<BenchItem> makeGraph()
{
    auto root = makeItem(0, nullptr);
    int index = 1;
    for (int l = 0; l < kLibraries; ++l) {
        // Indices run depth first: the first library is 1 with events 2 to 200, the second is 201,
        // and the last event is 20000.
        auto library = makeItem(index++, root);
        for (int e = 0; e < kEventsPerLibrary; ++e)
            library->children.push_back(makeItem(index++, library));
        root->children.push_back(library);
    }
    return root;
}

// 1 + 100 * (1 + 199) = 20001, the root included.
constexpr int kObjects = 1 + kLibraries * (1 + kEventsPerLibrary);

void archive(benchmark::State& state)
{
    // Built once, outside the timed loop, so only the archiving is measured.
    const auto root = makeGraph();
    qsizetype bytes = 0;
    for (auto _ : state) {
        const auto data = KeyedArchiver::archivedData(root);
        if (!data)
            std::abort();
        bytes = data->size();
    }
    state.counters["objects"] = kObjects;
    state.counters["archive_bytes"] = double(bytes);
}

void unarchive(benchmark::State& state)
{
    KeyedUnarchiver::registerClass<BenchItem>(QStringLiteral("QYBenchItem"));
    // The source graph is a temporary and is gone after this statement; the loop works from the
    // bytes alone.
    const auto data = KeyedArchiver::archivedData(makeGraph());
    if (!data)
        std::abort();
    for (auto _ : state) {
        // The decoded graph is released at the end of each pass, so the time covers freeing it as
        // well.
        const auto root = KeyedUnarchiver::unarchivedObject<BenchItem>(*data);
        if (!root || (*root)->children.size() != size_t(kLibraries)) {
            fprintf(stderr, "%s\n", qPrintable(root.error()));
            std::abort();
        }
    }
    state.counters["objects"] = kObjects;
}

BENCHMARK(archive)->Unit(benchmark::kMillisecond);
BENCHMARK(unarchive)->Unit(benchmark::kMillisecond);

} // namespace

// Supplies a main() that reads the library's command-line flags and runs both registered cases.
BENCHMARK_MAIN();
