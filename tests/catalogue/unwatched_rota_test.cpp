// The looks of the periodic refresh at what the watches do not report, taken
// in turns within a processor budget, over a real tmpfs disk: the external
// originals go round a slice at a time, a library the watches follow whole
// is compared below their reach (and its files with a second name) often
// enough to be right within 2 minutes, and a library on a share written
// from elsewhere (a real FUSE mount) is compared whole. The rota's clock is
// driven by the tests: each turn stands for the window's periodic refresh.

#include "catalogue/catalogue.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "model/catalogue_registry.h"
#include "model/event_instance.h"
#include "model/generated_media_kind.h"
#include "model/library_instance.h"
#include "model/model_notifications.h"
#include "model/physical_external_file.h"
#include "model/physical_originals_group.h"
#include "model/volume_physical_media.h"
#include "platform/notification_center.h"
#include "platform/operation_queue.h"
#include "support/event_loop.h"
#include "support/fuse_mount.h"
#include "support/inotify_instances.h"
#include "support/run_tool.h"
#include "support/scratch_mount.h"
#include "volumes/unwatched_rota.h"
#include "volumes/volume_instance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <unistd.h>

namespace qy {
namespace {

using test::FuseMount;
using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

class UnwatchedRotaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ScratchMount::available())
            GTEST_SKIP() << "the disk is a real mount, which needs root";
        if (const QString refused = test::inotifyWatchesRefused(); !refused.isEmpty())
            GTEST_SKIP() << refused.toStdString();
        Catalogue::registerArchiveClasses();
        disk = ScratchMount::tmpfs(QStringLiteral("Rota"));
        ASSERT_TRUE(disk);
        catalogue = Catalogue::create(data.path());
        CatalogueRegistry::setShared(catalogue);
    }

    void TearDown() override
    {
        if (volume && volume->diskOpQueue())
            volume->diskOpQueue()->waitUntilAllOperationsAreFinished();
        CatalogueRegistry::setShared(nullptr);
    }

    // The library at path catalogued, every event scanned, its tree watched
    // whole by its volume.
    std::shared_ptr<LibraryInstance> catalogueLibrary(const QString& path)
    {
        auto library = std::dynamic_pointer_cast<LibraryInstance>(catalogue->createOrReturnItemAtPath(path, true));
        EXPECT_TRUE(library);
        if (!library)
            return nullptr;
        volume = std::dynamic_pointer_cast<VolumeInstance>(library->volume());
        EXPECT_TRUE(volume);
        EXPECT_TRUE(waitUntil([&] {
            return volume && volume->watchesWhole(library->fullPath()) && !library->events().empty()
                && std::ranges::all_of(library->events(), [](const auto& event) { return event->lastScanTime().isValid(); })
                && volume->diskOpQueue()->operationCount() == 0;
        }));
        return library;
    }

    // One turn, as the window's periodic refresh takes it, with the clock a
    // turn on; until its looks and what they set off have run.
    void turn()
    {
        clock += UnwatchedRota::TurnInterval;
        rota->takeTurns({ volume });
        ASSERT_TRUE(waitUntil([&] { return !rota->looking() && volume->diskOpQueue()->operationCount() == 0; }));
        QCoreApplication::processEvents();
    }

    // The turns until the rota's next look at a library, at most for the
    // interval given; answers the time they stand for.
    std::chrono::seconds turnsUntilTheNextLook(std::chrono::seconds atMost)
    {
        const quint64 looks = rota->figures().looks;
        std::chrono::seconds waited { 0 };
        while (rota->figures().looks == looks && waited < atMost) {
            turn();
            waited += UnwatchedRota::TurnInterval;
        }
        EXPECT_GT(rota->figures().looks, looks) << "no look within " << waited.count() << " s of turns";
        return waited;
    }

    QTemporaryDir data;
    std::unique_ptr<ScratchMount> disk;
    std::shared_ptr<Catalogue> catalogue;
    std::shared_ptr<VolumeInstance> volume;
    std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::now();
    std::unique_ptr<UnwatchedRota> rota;
};

// The linked originals outside the bundles are looked at a slice per look,
// within the budget: with one that pays for a single look per turn, each
// turn takes one slice, in the order of the files' identifiers, and the
// slices that find nothing changed tell no one. An original removed is
// seen missing at its slice's turn, and its library shows media missing.
TEST_F(UnwatchedRotaTest, TheExternalOriginalsAreLookedAtInTurnsWithinTheBudget)
{
    constexpr int kOriginals = 6;
    constexpr size_t kPerLook = 2;
    LibraryFixture fixture(disk->filePath(QStringLiteral("Clients")), QStringLiteral("Harbour"));
    auto event = fixture.addEvent(QStringLiteral("Day 1"));
    for (int n = 0; n < kOriginals; ++n) {
        const QString clip = disk->filePath(QStringLiteral("Footage/Card 1/Clip %1.mov").arg(n));
        test::FixtureFiles::writeSparseFile(clip, 1000 * uint64_t(n + 1));
        event.addOriginalLink(QStringLiteral("Clip %1.mov").arg(n), clip);
    }
    const auto library = catalogueLibrary(fixture.path());
    ASSERT_TRUE(library);
    const auto originals = VolumePhysicalMedia::of(volume)->externalMediaGroup();
    ASSERT_TRUE(waitUntil([&] { return originals->physicalFiles().size() == size_t(kOriginals); }));
    ASSERT_FALSE(library->hasMissingMedia());
    // The file looked at last in a round goes.
    const auto removed = originals->physicalFiles().back();
    ASSERT_TRUE(QFile::remove(removed->fullPath()));

    int told = 0;
    QObject context;
    const auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        ModelNotifications::ExternalOriginalChanged, nullptr, &context, [&](const platform::Notification&) { ++told; });
    // A budget of a few nanoseconds a turn: the first look of a turn spends
    // it, and pays back its cost over the days the next turns stand for.
    rota = std::make_unique<UnwatchedRota>(1e-9, [this] { return clock; }, kPerLook);
    const auto slicesLooked = [&] { return int(rota->figures().originalsLooks); };
    int turns = 0;
    while (slicesLooked() < kOriginals / int(kPerLook) && turns < 100) {
        const int before = slicesLooked();
        clock += std::chrono::days(365);
        turn();
        ++turns;
        EXPECT_LE(slicesLooked(), before + 1) << "a turn took more than its budget";
        if (slicesLooked() < kOriginals / int(kPerLook)) {
            EXPECT_FALSE(removed->missing()) << "seen before its turn, after " << slicesLooked() << " slices";
            EXPECT_EQ(told, 0) << "a slice that found nothing changed told the window";
        }
    }
    ASSERT_EQ(slicesLooked(), kOriginals / int(kPerLook));
    EXPECT_TRUE(removed->missing());
    EXPECT_GE(told, 1);
    EXPECT_TRUE(waitUntil([&] { return library->hasMissingMedia(); }));
    // The next look begins the next round.
    while (rota->figures().originalsRounds == 0 && turns++ < 100) {
        clock += std::chrono::days(365);
        turn();
    }
    EXPECT_EQ(rota->figures().originalsRounds, 1u);
    platform::NotificationCenter::defaultCenter().removeObserver(observer);
}

// A frame grown in place in a folder inside a render item, below what the
// watches reach, in a library they follow whole: the turns show it within 2
// minutes.
TEST_F(UnwatchedRotaTest, AFrameGrownInAWatchedLibraryShowsWithinTwoMinutes)
{
    LibraryFixture fixture(disk->filePath(QStringLiteral("Clients")), QStringLiteral("Harbour"));
    const QString frame = fixture.addEvent(QStringLiteral("Day 1")).addRenderFileInLayer(100'000);
    const auto library = catalogueLibrary(fixture.path());
    ASSERT_TRUE(library);
    rota = std::make_unique<UnwatchedRota>(UnwatchedRota::DefaultShare, [this] { return clock; });
    // The first look compares the library whole.
    turn();
    ASSERT_EQ(rota->figures().looks, 1u);
    const uint64_t render = library->size(GeneratedMediaKind::Render);
    ASSERT_GE(render, 100'000u);

    QFile file(frame);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.resize(file.size() + 50'000));
    file.close();
    // The turns until the library's next look, then what it found measured.
    const quint64 looks = rota->figures().looks;
    std::chrono::seconds waited { 0 };
    while (rota->figures().looks == looks && waited < std::chrono::minutes(2)) {
        turn();
        waited += UnwatchedRota::TurnInterval;
    }
    EXPECT_EQ(rota->figures().looks, looks + 1) << "no look within " << waited.count() << " s of turns";
    EXPECT_TRUE(waitUntil([&] { return library->size(GeneratedMediaKind::Render) == render + 50'000; }))
        << library->size(GeneratedMediaKind::Render) << " after " << waited.count() << " s of turns";
    EXPECT_TRUE(volume->watchesWhole(library->fullPath()));
}

// A folder of frames copied, dates kept (cp -a), into a render item of a
// library the watches follow whole, where nothing lay below their reach
// before: the watch on the item reports the folder, and the turns need not
// look below it to show it within 2 minutes.
TEST_F(UnwatchedRotaTest, AFolderCopiedIntoARenderItemOfAWatchedLibraryShowsWithinTwoMinutes)
{
    LibraryFixture fixture(disk->filePath(QStringLiteral("Clients")), QStringLiteral("Harbour"));
    const QString item = QFileInfo(fixture.addEvent(QStringLiteral("Day 1")).addRenderFile(100'000)).path();
    const auto library = catalogueLibrary(fixture.path());
    ASSERT_TRUE(library);
    rota = std::make_unique<UnwatchedRota>(UnwatchedRota::DefaultShare, [this] { return clock; });
    turn();
    const uint64_t render = library->size(GeneratedMediaKind::Render);

    QTemporaryDir staging;
    ASSERT_TRUE(staging.isValid());
    const QString layer = staging.filePath(QStringLiteral("Layer 2"));
    test::FixtureFiles::writeSparseFile(layer + QStringLiteral("/Frame 0 - 1023"), 50'000);
    ASSERT_EQ(test::runTool(QStringLiteral("touch"), {QStringLiteral("-d"), QStringLiteral("7 days ago"),
                                                      layer + QStringLiteral("/Frame 0 - 1023"), layer}), 0);
    ASSERT_EQ(test::runTool(QStringLiteral("cp"), {QStringLiteral("-a"), layer, item}), 0);
    std::chrono::seconds waited { 0 };
    while (library->size(GeneratedMediaKind::Render) != render + 50'000 && waited < std::chrono::minutes(2)) {
        turn();
        waited += UnwatchedRota::TurnInterval;
    }
    EXPECT_TRUE(waitUntil([&] { return library->size(GeneratedMediaKind::Render) == render + 50'000; }))
        << library->size(GeneratedMediaKind::Render) << " after " << waited.count() << " s of turns";
}

// A render file with a second name outside its library (a hard link), grown
// through that name: the watch on its folder hears nothing, and the turns
// compare it as often as they compare what lies below the watches' reach.
TEST_F(UnwatchedRotaTest, AFileGrownThroughItsSecondNameShowsWithinTwoMinutes)
{
    LibraryFixture fixture(disk->filePath(QStringLiteral("Clients")), QStringLiteral("Harbour"));
    const QString render = fixture.addEvent(QStringLiteral("Day 1")).addRenderFile(100'000);
    const QString other = disk->filePath(QStringLiteral("Renders/Harbour.mov"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(other).path()));
    ASSERT_EQ(::link(QFile::encodeName(render).constData(), QFile::encodeName(other).constData()), 0);
    const auto library = catalogueLibrary(fixture.path());
    ASSERT_TRUE(library);
    rota = std::make_unique<UnwatchedRota>(UnwatchedRota::DefaultShare, [this] { return clock; });
    turn(); // the first look compares the library whole
    const uint64_t rendered = library->size(GeneratedMediaKind::Render);
    ASSERT_GE(rendered, 100'000u);

    QFile file(other);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.resize(file.size() + 50'000));
    file.close();
    const std::chrono::seconds waited = turnsUntilTheNextLook(std::chrono::minutes(2));
    EXPECT_TRUE(waitUntil([&] { return library->size(GeneratedMediaKind::Render) == rendered + 50'000; }))
        << library->size(GeneratedMediaKind::Render) << " after " << waited.count() << " s of turns";
    EXPECT_TRUE(volume->watchesWhole(library->fullPath()));
}

// A library on a share that another machine writes (a FUSE mount of a
// folder, written in the folder itself): the watches it holds hear nothing
// of that, and the turns compare it whole, as they compare the libraries the
// watches leave out. A render file grown, an optimized file added, a proxy
// file removed and a new event show at its next turn.
TEST_F(UnwatchedRotaTest, ALibraryOnAShareWrittenFromElsewhereIsComparedWholeAtItsTurn)
{
    if (!FuseMount::available())
        GTEST_SKIP() << "the share is a FUSE mount made by bindfs";
    const QString backing = disk->filePath(QStringLiteral("Share"));
    ASSERT_TRUE(QDir().mkpath(backing));
    const FuseMount share(backing);
    ASSERT_TRUE(share.mounted());
    LibraryFixture fixture(share.filePath(QStringLiteral("Clients")), QStringLiteral("Harbour"));
    auto event = fixture.addEvent(QStringLiteral("Day 1"));
    const QString render = event.addRenderFile(100'000);
    event.addProxyMedia(QStringLiteral("A001.mov"), 50'000);
    event.addOptimizedMedia(QStringLiteral("A001.mov"), 200'000);
    const auto library = catalogueLibrary(fixture.path());
    ASSERT_TRUE(library);
    EXPECT_TRUE(volume->writtenElsewhere());
    rota = std::make_unique<UnwatchedRota>(UnwatchedRota::DefaultShare, [this] { return clock; });
    turn();
    const uint64_t rendered = library->size(GeneratedMediaKind::Render);
    ASSERT_EQ(library->size(GeneratedMediaKind::Proxy), 50'000u);

    // Written behind the mount, as from another machine.
    const auto behind = [&](const QString& path) { return backing + path.mid(share.path().size()); };
    const QString day = behind(fixture.path()) + QStringLiteral("/Day 1");
    QFile grown(behind(render));
    ASSERT_TRUE(grown.open(QIODevice::ReadWrite) && grown.resize(grown.size() + 40'000));
    grown.close();
    test::EventFixture(day, false).addOptimizedMedia(QStringLiteral("B001.mov"), 300'000);
    ASSERT_TRUE(QFile::remove(day + QStringLiteral("/Transcoded Media/Proxy Media/A001.mov")));
    test::EventFixture(behind(fixture.path()) + QStringLiteral("/Day 2")).addOptimizedMedia(QStringLiteral("C001.mov"), 100'000);

    const std::chrono::seconds waited = turnsUntilTheNextLook(UnwatchedRota::LeastInterval);
    const auto right = [&] {
        return library->events().size() == 2 && library->size(GeneratedMediaKind::Render) == rendered + 40'000
            && library->size(GeneratedMediaKind::HQ) == 600'000 && library->size(GeneratedMediaKind::Proxy) == 0;
    };
    EXPECT_TRUE(waitUntil(right)) << library->events().size() << " events, render "
                                  << library->size(GeneratedMediaKind::Render) << ", optimized "
                                  << library->size(GeneratedMediaKind::HQ) << ", proxy "
                                  << library->size(GeneratedMediaKind::Proxy) << " after " << waited.count() << " s of turns";
}

} // namespace
} // namespace qy
