#include "volumes/source_sizes.h"

#include "model/external_file_reference.h"
#include "model/library_instance.h"
#include "model/media_folder_event_instance.h"
#include "model/media_folder_instance.h"
#include "model/physical_external_file.h"
#include "volumes/source_instance.h"

#include "support/event_loop.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <thread>

namespace qy {
namespace {

using Kind = GeneratedMediaKind;

// A library whose bar graph answers what it is told.
class GraphLibrary : public LibraryInstance {
public:
    uint64_t total = 0;
    PerKind<double> kept;
    PerKind<double> deleted;
    uint64_t barGraphTotalSize() const override { return total; }
    double barGraphKeptPercent(Kind kind) const override { return kept[kind]; }
    double barGraphDeletedPercent(Kind kind) const override { return deleted[kind]; }
};

std::shared_ptr<PhysicalExternalFile> file(uint64_t size)
{
    auto f = std::make_shared<PhysicalExternalFile>();
    f->setFileSize(size);
    return f;
}

void refer(const std::shared_ptr<MediaFolderEventInstance>& child,
    const std::shared_ptr<PhysicalExternalFile>& f, ExternalFileType type)
{
    auto reference = std::make_shared<ExternalFileReference>();
    reference->setPhysicalFile(f);
    child->addExternalFileReference(reference, type);
}

TEST(SourceSizes, LibrariesByTheirGraphsMediaFoldersByTheirFilesEachFileOnce)
{
    auto library = std::make_shared<GraphLibrary>();
    library->total = 3'000'000'000'000; // shares of large libraries stay exact to the byte
    library->kept[Kind::HQ] = 0.25;
    library->kept[Kind::Render] = 0.1;
    library->deleted[Kind::Proxy] = 0.05;
    library->deleted[Kind::Flow] = 0.001;

    const auto sharedHQ = file(700);
    const auto proxy = file(50);
    const auto original = file(9000);
    auto folder = std::make_shared<MediaFolderInstance>();
    auto first = std::make_shared<MediaFolderEventInstance>();
    auto second = std::make_shared<MediaFolderEventInstance>();
    refer(first, sharedHQ, ExternalFileType::HQ);
    refer(first, original, ExternalFileType::Original);
    refer(second, sharedHQ, ExternalFileType::HQ); // the same file through another event
    refer(second, proxy, ExternalFileType::Proxy);
    second->setShouldDelete(Kind::Proxy, 1);
    folder->addMediaFolderEvent(first);
    folder->addMediaFolderEvent(second);
    // A second item holding the same files counts nothing more.
    auto again = std::make_shared<MediaFolderInstance>();
    again->addMediaFolderEvent(second);

    const SourceSizes sizes = SourceSizes::measure({ library, folder, again, std::make_shared<RootItem>() });
    EXPECT_EQ(sizes.total, 3'000'000'000'000u + 700 + 50 + 9000);
    EXPECT_EQ(sizes.kept[Kind::HQ], 750'000'000'000u + 700);
    EXPECT_EQ(sizes.kept[Kind::Render], 300'000'000'000u);
    EXPECT_EQ(sizes.deleted[Kind::Proxy], 150'000'000'000u + 50);
    EXPECT_EQ(sizes.deleted[Kind::Flow], 3'000'000'000u);
    EXPECT_EQ(sizes.kept[Kind::Proxy], 0u);
    EXPECT_EQ(sizes.gain(), 153'000'000'050u);
    EXPECT_EQ(sizes.potentialGain(), 153'000'000'050u + 1'050'000'000'700u);

    // Marking the library's proxy media moves it from kept to deleted.
    library->kept[Kind::Proxy] = 0.05;
    library->deleted[Kind::Proxy] = 0;
    const SourceSizes unmarked = SourceSizes::measure({ library, folder });
    library->kept[Kind::Proxy] = 0;
    library->deleted[Kind::Proxy] = 0.05;
    const SourceSizes marked = SourceSizes::measure({ library, folder });
    EXPECT_EQ(marked.gain(), unmarked.gain() + 150'000'000'000u);
    EXPECT_EQ(marked.potentialGain(), unmarked.potentialGain());
    EXPECT_EQ(marked.total, unmarked.total);
}

TEST(SourceSizes, BarGraphSharesOfTheLastMeasurement)
{
    auto source = SourceInstance::create(nullptr, "/Projects");
    EXPECT_EQ(source->barGraphTotalSize(), 1u);
    source->recacheSizesImmediately(true);
    EXPECT_EQ(source->recachedCount(), 1);
    EXPECT_EQ(source->barGraphTotalSize(), 0u);
    for (Kind kind : kGeneratedMediaKinds) {
        EXPECT_EQ(source->barGraphKeptPercent(kind), 0.0);
        EXPECT_EQ(source->barGraphDeletedPercent(kind), 0.0);
    }
    EXPECT_EQ(source->gainLabel(), "");
}

TEST(SourceSizes, DelayedRequestsCoalesceAndAnImmediateOneReplacesThem)
{
    auto source = SourceInstance::create(nullptr, "/Projects");
    const auto settle = [] {
        // Longer than the delay: any pending measurement has run by then.
        QElapsedTimer timer;
        timer.start();
        test::waitUntil([&] { return timer.elapsed() > SourceInstance::SizesDelayMs + 500; }, 10000);
    };

    // Three requests within the delay: one measurement, about 2 seconds after the first.
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    source->recacheSizesImmediately(false);
    QCoreApplication::processEvents();
    source->recacheSizesImmediately(false);
    source->recacheSizesImmediately(false);
    ASSERT_TRUE(test::waitUntil([&] { return source->recachedCount() == 1; }));
    // Main-thread timers may fire up to 5% early.
    EXPECT_GE(sinceFirst.elapsed(), SourceInstance::SizesDelayMs * 95 / 100 - 10);
    settle();
    EXPECT_EQ(source->recachedCount(), 1);

    // An immediate request while one is pending measures now and drops it.
    source->recacheSizesImmediately(false);
    source->recacheSizesImmediately(true);
    EXPECT_EQ(source->recachedCount(), 2);
    settle();
    EXPECT_EQ(source->recachedCount(), 2);

    // A request from another thread is timed on the main thread all the same.
    std::thread([&] { source->recacheSizesImmediately(false); }).join();
    ASSERT_TRUE(test::waitUntil([&] { return source->recachedCount() == 3; }));
}

} // namespace
} // namespace qy
