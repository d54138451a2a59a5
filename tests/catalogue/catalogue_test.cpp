/*
 * Exercises the catalogue of video libraries against scratch disks that are mounted, unmounted and
 * moved while a test runs. Fixtures write bundles to a disk, and these reach the catalogue through
 * the crawl, through a list of discovery results, through a source's scan or through a direct
 * request for a path. The tests then read the volumes and their root items back, often from a
 * second catalogue that loads the file the first one saved. Much of the work ends in a callback or
 * on the main thread, so the tests poll with waitUntil before they assert. The discovery coverage,
 * the shared catalogue, the item factory and the Qt message handler are process-wide, and a test
 * that changes one of them puts it back.
 */
#include "catalogue/catalogue.h"

#include "catalogue/metadata_query.h"
#include "fixtures/event_fixture.h"
#include "fixtures/library_fixture.h"
#include "model/cache_instance.h"
#include "model/catalogue_registry.h"
#include "model/event_external_media.h"
#include "model/event_instance.h"
#include "model/external_file_reference.h"
#include "model/library_instance.h"
#include "platform/dispatch.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "volumes/never_seen_volume_instance.h"
#include "volumes/source_instance.h"
#include "volumes/volume_identity.h"
#include "volumes/volume_instance.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace qy {
namespace {

using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

// The cast yields null for an item of another class, so a caller whose items may be mixed has to
// test the answer before using it. Tests that put only libraries on their disk use it directly.
std::shared_ptr<LibraryInstance> asLibrary(const std::shared_ptr<RootItem>& item)
{
    return std::dynamic_pointer_cast<LibraryInstance>(item);
}

class CatalogueTest : public ::testing::Test {
protected:
    // GTEST_SKIP returns from here, so on a machine without root the archive classes are not
    // registered and the test body does not run.
    void SetUp() override
    {
        if (!ScratchMount::available())
            GTEST_SKIP() << "the catalogue is tested on real mounts, which need root";
        Catalogue::registerArchiveClasses();
    }

    // The coverage is held statically by VolumeInstance and would otherwise carry over into the
    // next test.
    void TearDown() override { VolumeInstance::setDiscoveryCoverage({}); }

    // As the application wires it: the crawl covers what the search scope
    // lets it crawl, so a new root source is not scanned there.
    std::shared_ptr<Catalogue> newCatalogue(const QString& onlyMountPoint = {})
    {
        auto catalogue = Catalogue::create(data.path());
        // The callback outlives this function in static storage, so it holds the catalogue weakly.
        // A strong pointer would keep the catalogue alive after the test let go of it, and tests
        // that reset a catalogue to load another depend on it really ending. Once it has ended the
        // callback answers false, which means not covered. A later call replaces the callback with
        // one for the newer catalogue.
        VolumeInstance::setDiscoveryCoverage([weak = std::weak_ptr<Catalogue>(catalogue)](const QString& mountPoint) {
            const auto self = weak.lock();
            return self && self->searchCovers(mountPoint);
        });
        catalogue->observeVolumes();
        // With no mount point given the search scope is left as the catalogue has it. The lambda
        // copies the string, because the parameter is a reference that may be gone when the scope
        // is asked.
        if (!onlyMountPoint.isEmpty())
            catalogue->setSearchScope(
                [onlyMountPoint](const QString& mountPoint) { return mountPoint == onlyMountPoint; });
        return catalogue;
    }

    // Flattens the volumes in their order, offline ones included, so the count also covers items
    // whose disk is away.
    static std::vector<std::shared_ptr<RootItem>> allItems(const Catalogue& catalogue)
    {
        std::vector<std::shared_ptr<RootItem>> items;
        for (const auto& volume : catalogue.volumes()) {
            for (const auto& item : volume->rootItems())
                items.push_back(item);
        }
        return items;
    }

    // Hands the paths over as discovery results; answers how many items were
    // made once they are all catalogued.
    static int catalogueResults(Catalogue& catalogue, const QStringList& paths)
    {
        // Stays empty until the callback has run, which tells "finished, made none" (0) from "did
        // not finish" (-1).
        std::optional<int> created;
        catalogue.processQueryResults(paths, [&](int made) { created = made; });
        EXPECT_TRUE(waitUntil([&] { return created.has_value(); }));
        return created.value_or(-1);
    }

    QTemporaryDir data;
};

// The road of a library: found by the crawl, measured, saved; found again by
// a new catalogue after its disk was unmounted and mounted somewhere else.
TEST_F(CatalogueTest, FindsMeasuresAndRemembersLibrariesAcrossRunsAndMounts)
{
    auto disk = ScratchMount::ext4("Footage", "Footage", 32);
    ASSERT_TRUE(disk);
    std::map<QString, uint64_t> optimized; // path from the mount point -> optimized media bytes
    // Each library gets its own amount of optimized media, so a size attached to the wrong library
    // shows up. For i = 1 that is 200,000 bytes under "/Projects/Client 1/Library 1.fcpbundle".
    // The render file is 50,000 bytes in all three.
    for (int i = 0; i < 3; ++i) {
        const QString folder = disk->filePath(QStringLiteral("Projects/Client %1").arg(i));
        QDir().mkpath(folder);
        LibraryFixture library(folder, QStringLiteral("Library %1").arg(i),
            QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B0%1").arg(i));
        auto event = library.addEvent(QStringLiteral("Day 1"));
        const uint64_t bytes = 100'000 * uint64_t(i + 1);
        event.addOptimizedMedia(QStringLiteral("clip.mov"), bytes);
        event.addRenderFile(50'000);
        optimized[QStringLiteral("/Projects/Client %1/Library %1.fcpbundle").arg(i)] = bytes;
    }

    std::map<QString, uint64_t> totals, renders;
    {
        // The block ends this catalogue before the disk is unmounted, so what the next one knows
        // can only come from the saved file.
        auto catalogue = newCatalogue(disk->mountPoint());
        ASSERT_TRUE(catalogue->loadLibraries());
        catalogue->resumeDiskQueues();
        catalogue->initiateSearch();
        // Being found and being measured are waited for separately: the items appear first, and
        // their sizes fill in afterwards.
        ASSERT_TRUE(waitUntil([&] { return allItems(*catalogue).size() == 3; }));
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const auto& item : allItems(*catalogue)) {
                    auto library = asLibrary(item);
                    // At least the bytes written is enough here, since this only decides when
                    // measuring has got far enough. The exact figure is compared after the reload
                    // below.
                    if (!library
                        || library->size(GeneratedMediaKind::HQ) < optimized[library->pathFromMountPoint()])
                        return false;
                }
                return true;
            }));
        for (const auto& item : allItems(*catalogue)) {
            auto library = asLibrary(item);
            EXPECT_TRUE(optimized.count(library->pathFromMountPoint()))
                << library->pathFromMountPoint().toStdString();
            EXPECT_GT(library->size(GeneratedMediaKind::Render), 0u);
            // These figures are kept outside the block as the reference for the second run: the
            // render sizes are compared while the disk is away, the totals once it is back.
            totals[library->pathFromMountPoint()] = library->totalSize();
            renders[library->pathFromMountPoint()] = library->size(GeneratedMediaKind::Render);
        }
        ASSERT_TRUE(catalogue->saveLibrariesImmediately());
        catalogue->stopSearch();
    }

    ASSERT_TRUE(disk->unmount());
    {
        // Restarted with the disk away: the libraries are remembered, offline,
        // with the sizes of their generated media.
        auto catalogue = newCatalogue(disk->mountPoint());
        // The disk is unmounted at this point, so the sizes checked below cannot have been
        // measured again and must have been read from the file.
        ASSERT_TRUE(catalogue->loadLibraries());
        catalogue->resumeDiskQueues();
        const auto items = allItems(*catalogue);
        ASSERT_EQ(items.size(), 3u);
        for (const auto& item : items) {
            EXPECT_FALSE(item->volume()->online());
            auto library = asLibrary(item);
            EXPECT_EQ(library->size(GeneratedMediaKind::HQ), optimized[item->pathFromMountPoint()]);
            EXPECT_EQ(library->size(GeneratedMediaKind::Render), renders[item->pathFromMountPoint()]);
        }

        const QString elsewhere = disk->scratchFolder(QStringLiteral("Elsewhere"));
        ASSERT_TRUE(disk->remount(elsewhere));
        // The scope given to newCatalogue names the old mount point. Without a new one the crawl
        // would not cover the place where the disk is now.
        catalogue->setSearchScope([elsewhere](const QString& mountPoint) { return mountPoint == elsewhere; });
        catalogue->initiateSearch();
        // Exactly one volume is asked for: the remembered one has to come online at the new place,
        // rather than stay offline beside a second volume for the same disk.
        ASSERT_TRUE(waitUntil(
            [&] { return catalogue->volumes().size() == 1 && catalogue->volumes()[0]->online(); }));
        EXPECT_EQ(catalogue->volumes()[0]->mountPoint(), elsewhere);
        ASSERT_TRUE(waitUntil([&] { return !catalogue->metadataQuery()->isGathering(); }));
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto found = allItems(*catalogue);
                if (found.size() != 3)
                    return false;
                // Paths are stored relative to the mount point, so a moved disk changes only the
                // front part: "/Projects/Client 0/Library 0.fcpbundle" now has to come out behind
                // the new mount point. The totals must equal those of the first run.
                for (const auto& item : found) {
                    auto library = asLibrary(item);
                    if (library->fullPath() != elsewhere + library->pathFromMountPoint() || item->missing()
                        || library->totalSize() != totals[library->pathFromMountPoint()])
                        return false;
                }
                return true;
            }));
        // Nothing found twice.
        EXPECT_EQ(catalogueResults(*catalogue, MetadataQuery::crawl(elsewhere)), 0);
        EXPECT_EQ(allItems(*catalogue).size(), 3u);
        catalogue->stopSearch();
    }
}

// The window shows while a large catalogue is read: read in the background,
// it comes out as a load on the main thread makes it, and
// nothing is saved over the file meanwhile.
TEST_F(CatalogueTest, ALoadInTheBackgroundMakesTheSameCatalogueAndSavesNothingMeanwhile)
{
    auto disk = ScratchMount::tmpfs(QStringLiteral("Edit"));
    ASSERT_TRUE(disk);
    for (int i = 0; i < 3; ++i) {
        LibraryFixture library(disk->mountPoint(), QStringLiteral("Library %1").arg(i));
        auto event = library.addEvent(QStringLiteral("Day 1"));
        // The sizes differ by library: each of the four clips is given 20,000 bytes in library 0,
        // 40,000 in library 1 and 60,000 in library 2. Sizes mixed up between libraries would
        // therefore make the comparison fail.
        for (int clip = 0; clip < 4; ++clip)
            event.addProxyMedia(QStringLiteral("C%1.mov").arg(clip), 20'000 * (i + 1));
    }
    // What each library holds: sizes and events.
    const auto contents = [](const Catalogue& catalogue) {
        // Keyed by path, so two catalogues compare equal whatever order their items are in.
        std::map<QString, std::tuple<uint64_t, uint64_t, size_t>> held; // size, proxy, events
        for (const auto& item : allItems(catalogue)) {
            const auto library = asLibrary(item);
            held[item->pathFromMountPoint()]
                = { library->totalSize(), library->size(GeneratedMediaKind::Proxy), library->events().size() };
        }
        return held;
    };
    {
        auto catalogue = newCatalogue(disk->mountPoint());
        ASSERT_TRUE(catalogue->loadLibraries());
        catalogue->resumeDiskQueues();
        catalogue->initiateSearch();
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto items = allItems(*catalogue);
                const auto held = contents(*catalogue);
                // The count has to be checked as well, because all_of is true for an empty map and
                // the wait would end before anything was found.
                return held.size() == 3 && std::ranges::all_of(held, [](const auto& library) {
                    return std::get<1>(library.second) > 0 && std::get<2>(library.second) == 1;
                });
            }));
        catalogue->stopSearch();
        ASSERT_TRUE(catalogue->saveLibrariesImmediately());
    }
    QFile file(data.filePath(QStringLiteral("libraries.plist")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The exact bytes are kept, to be compared after the load in the background.
    const QByteArray saved = file.readAll();
    file.close();

    // Neither the disk queues nor the search are started for this catalogue, so its contents are
    // what the file gives and can serve as the expected result.
    auto onMain = newCatalogue(disk->mountPoint());
    ASSERT_TRUE(onMain->loadLibraries());
    const auto expected = contents(*onMain);
    ASSERT_EQ(expected.size(), 3u);
    // Let go before the second catalogue is made, so that the two do not watch the same disk at
    // once.
    onMain.reset();

    auto inBackground = newCatalogue(disk->mountPoint());
    std::optional<Status> loaded;
    // Written by the second callback, which is expected to run on another thread, hence the
    // atomics.
    std::atomic<bool> preparedOffTheMainThread = false;
    std::atomic<size_t> prepared = 0;
    // The first callback reports the end of the load. The second is handed the volumes that were
    // read, before the catalogue takes them in.
    inBackground->loadLibrariesInBackground([&](Status status) { loaded = status; },
        [&](const std::vector<std::shared_ptr<VolumeInstance>>& volumes) {
            preparedOffTheMainThread = !platform::isMainThread();
            prepared = volumes.size();
        });
    EXPECT_TRUE(inBackground->isLoading());
    // Such a save answers success but writes nothing, which the comparison of the file's bytes at
    // the end confirms. Writing here would replace the saved libraries with a catalogue that is
    // not filled yet.
    EXPECT_TRUE(inBackground->saveLibrariesImmediately()) << "a save while loading is no failure";
    ASSERT_TRUE(waitUntil([&] { return loaded.has_value(); }));
    ASSERT_TRUE(*loaded) << loaded->error().toStdString();
    EXPECT_FALSE(inBackground->isLoading());
    EXPECT_EQ(contents(*inBackground), expected);
    EXPECT_TRUE(preparedOffTheMainThread);
    // The volumes handed to the callback have to be as many as the catalogue ends up with, so none
    // is dropped or added when they are taken in.
    EXPECT_EQ(prepared, inBackground->volumes().size());
    EXPECT_TRUE(inBackground->volumes()[0]->online());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), saved) << "the file holds the catalogue until it is loaded";
}

// Read in the background, a catalogue whose disk is away has its items
// react to that before it is taken in: the reaction, which goes through
// every event and its media, is no work left for the main thread.
TEST_F(CatalogueTest, ItemsOfADiskThatIsAwayReactOnTheLoadingThread)
{
    auto disk = ScratchMount::tmpfs(QStringLiteral("Edit"));
    ASSERT_TRUE(disk);
    QDir().mkpath(disk->filePath(QStringLiteral("Footage")));
    // The media lies outside the library and is only linked from it, on the same disk, so the link
    // has nothing to point to once the disk is away.
    QFile clip(disk->filePath(QStringLiteral("Footage/A001.mov")));
    ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
    clip.write(QByteArray(4096, 'x'));
    clip.close();
    LibraryFixture fixture(disk->mountPoint(), QStringLiteral("Trailer"));
    fixture.addEvent(QStringLiteral("Day 1")).addOriginalLink(QStringLiteral("A001.mov"), clip.fileName());
    // Takes the volumes rather than a catalogue, so the same lookup works on those handed to the
    // loading callback, which the catalogue does not hold yet.
    const auto eventsOf = [](const std::vector<std::shared_ptr<VolumeInstance>>& volumes) {
        std::vector<std::shared_ptr<EventInstance>> events;
        for (const auto& volume : volumes) {
            for (const auto& item : volume->rootItems()) {
                if (const auto library = std::dynamic_pointer_cast<LibraryInstance>(item))
                    std::ranges::copy(library->events(), std::back_inserter(events));
            }
        }
        return events;
    };
    {
        auto catalogue = newCatalogue(disk->mountPoint());
        ASSERT_TRUE(catalogue->loadLibraries());
        catalogue->resumeDiskQueues();
        catalogue->initiateSearch();
        // The event's scan places the link's file through the shared catalogue.
        CatalogueRegistry::setShared(catalogue);
        // The result is kept instead of being asserted at once: a failing ASSERT returns from the
        // test and would leave this catalogue set as the shared one.
        const bool linked = waitUntil(
            [&] {
                const auto events = eventsOf(catalogue->volumes());
                return events.size() == 1
                    && events[0]->externalMedia().references(ExternalFileType::Original).size() == 1;
            });
        CatalogueRegistry::setShared(nullptr);
        ASSERT_TRUE(linked);
        catalogue->stopSearch();
        // Nothing is missing while the disk is mounted, so a missing state seen later comes from
        // the disk being away and not from the saved file.
        EXPECT_FALSE(eventsOf(catalogue->volumes())[0]->hasMissingMedia());
        ASSERT_TRUE(catalogue->saveLibrariesImmediately());
    }
    // Gives up the disk altogether, before the catalogue that has to find it absent is made.
    disk.reset();

    auto catalogue = newCatalogue(QString());
    std::optional<Status> loaded;
    // Three outcomes are told apart: 1 when the event already had missing media, 0 when it had
    // none, and -1 when the callback did not run or did not see exactly one event.
    std::atomic<int> missingWhenPrepared = -1;
    catalogue->loadLibrariesInBackground([&](Status status) { loaded = status; },
        [&](const std::vector<std::shared_ptr<VolumeInstance>>& volumes) {
            const auto events = eventsOf(volumes);
            missingWhenPrepared = events.size() == 1 ? int(events[0]->hasMissingMedia()) : -1;
        });
    ASSERT_TRUE(waitUntil([&] { return loaded.has_value(); }));
    ASSERT_TRUE(*loaded) << loaded->error().toStdString();
    EXPECT_EQ(missingWhenPrepared, 1) << "the originals on the disk away are missing before the take-in";
    const auto events = eventsOf(catalogue->volumes());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0]->hasMissingMedia());
    EXPECT_FALSE(catalogue->volumes()[0]->online());
}

// A catalogue that cannot be loaded is never saved over.
TEST_F(CatalogueTest, ACatalogueThatFailedToLoadIsNotSavedOver)
{
    QFile file(data.filePath(QStringLiteral("libraries.plist")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a catalogue");
    file.close();
    // The folder refuses the move aside, so the load fails.
    auto folder = ScratchMount::tmpfs(QStringLiteral("Data"));
    ASSERT_TRUE(folder);
    // The copy has to come before the folder is made read-only, as nothing can be written there
    // afterwards.
    ASSERT_TRUE(QFile::copy(file.fileName(), folder->filePath(QStringLiteral("libraries.plist"))));
    ASSERT_TRUE(folder->setReadOnly(true));
    // Made directly, because newCatalogue puts its catalogue in the writable data folder.
    auto catalogue = Catalogue::create(folder->mountPoint());
    std::optional<Status> loaded;
    catalogue->loadLibrariesInBackground([&](Status status) { loaded = status; });
    ASSERT_TRUE(waitUntil([&] { return loaded.has_value(); }));
    EXPECT_FALSE(*loaded);
    EXPECT_FALSE(catalogue->isLoading());
    // As during a load, a save that is held back answers success, so only the count of written
    // saves shows that the file was left alone.
    EXPECT_TRUE(catalogue->saveLibrariesImmediately());
    EXPECT_EQ(catalogue->savesWritten(), 0);
}

// Whichever way a path is spelt or asked for, it leads to one item, and all items on a disk hang
// on one volume. The checks build on each other: the items made at the start are still on the
// volume when they are counted at the end.
TEST_F(CatalogueTest, RegistryGivesOneVolumeAndOneItemPerPath)
{
    auto disk = ScratchMount::ext4("Media", "Media");
    ASSERT_TRUE(disk);
    QDir().mkpath(disk->filePath("A"));
    // The two names differ only in case, which ext4 allows side by side in one folder.
    LibraryFixture upper(disk->filePath("A"), "Film");
    LibraryFixture lower(disk->filePath("A"), "film");
    auto catalogue = newCatalogue();

    bool created = false;
    auto item = catalogue->createOrReturnItemAtPath(upper.path(), false, &created);
    ASSERT_TRUE(item);
    EXPECT_TRUE(created);
    EXPECT_EQ(item->pathFromMountPoint(), "/A/Film.fcpbundle");
    // A trailing slash does not make another path, and the flag is set back to false when an item
    // is returned rather than made.
    EXPECT_EQ(catalogue->createOrReturnItemAtPath(upper.path() + "/", false, &created), item);
    EXPECT_FALSE(created);
    // ext4 tells case apart: another library.
    auto other = catalogue->createOrReturnItemAtPath(lower.path(), false, &created);
    ASSERT_TRUE(other);
    EXPECT_NE(other, item);
    ASSERT_EQ(catalogue->volumes().size(), 1u);
    const auto volume = catalogue->volumes()[0];
    EXPECT_EQ(volume->mountPoint(), disk->mountPoint());
    // Cataloguing a library by its path also gave the volume a source, and that source covers the
    // whole disk.
    ASSERT_EQ(volume->sources().size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<SourceInstance>(volume->sources()[0])->pathFromMountPoint(), "/");

    // A cache is a cache, anything else nothing.
    test::CacheFixture cache(disk->filePath("A"), "Film", "5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B01", 42);
    auto cacheItem = catalogue->createOrReturnItemAtPath(cache.path(), false, &created);
    ASSERT_TRUE(std::dynamic_pointer_cast<CacheInstance>(cacheItem));
    // The path ends in no bundle's extension, so the answer is null and nothing is added to the
    // volume.
    EXPECT_FALSE(catalogue->createOrReturnItemAtPath(disk->filePath("A/notes.txt"), false, &created));

    // A catalogued library marked missing that is found again is no longer missing.
    item->setMissing(true);
    EXPECT_EQ(catalogue->createOrReturnItemAtPath(upper.path(), false, &created), item);
    EXPECT_FALSE(item->missing());

    // Many threads asking for the same new library get one item.
    LibraryFixture shared(disk->filePath("A"), "Shared");
    // Sized in advance so that each thread writes only its own element and the vector needs no
    // lock. The elements are read after the threads have been joined.
    std::vector<std::shared_ptr<RootItem>> answers(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < answers.size(); ++i)
        threads.emplace_back(
            [&, i] { answers[i] = catalogue->createOrReturnItemAtPath(shared.path(), false); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& answer : answers)
        EXPECT_EQ(answer, answers[0]);
    // The four are "Film", "film", the cache and "Shared". Eight requests for the last added one
    // item.
    EXPECT_EQ(volume->rootItems().size(), 4u);
}

// Scan threads meeting the links of a library just copied onto a new,
// unmarked disk all ask for its volume at once: one volume, one marker, one
// identity.
TEST_F(CatalogueTest, ThreadsMeetingANewDiskAtOnceMakeOneVolume)
{
    auto disk = ScratchMount::ext4("Rushes", "Rushes");
    ASSERT_TRUE(disk);
    QDir().mkpath(disk->filePath("Day 1"));
    std::vector<std::shared_ptr<VolumeInstance>> answers(8);
    // Opening for writing creates an empty file, and the temporary QFile closes it again. The
    // names run from A000.mov to A007.mov, so each thread asks with a different path on the same
    // disk.
    for (size_t i = 0; i < answers.size(); ++i)
        ASSERT_TRUE(QFile(disk->filePath(QStringLiteral("Day 1/A00%1.mov").arg(i))).open(QIODevice::WriteOnly));
    auto catalogue = newCatalogue();
    // Holds each thread back until all eight have arrived, so that the requests really overlap
    // while the disk has no volume yet.
    std::latch start(std::ptrdiff_t(answers.size()));
    std::atomic<size_t> answered = 0;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < answers.size(); ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            answers[i] = catalogue->createOrReturnVolumeForPath(disk->filePath(QStringLiteral("Day 1/A00%1.mov").arg(i)));
            ++answered;
        });
    }
    // Making a volume asks the main thread for its mount events.
    EXPECT_TRUE(waitUntil([&] { return answered == answers.size(); }));
    // Joined only after all of them have answered. A join before that would block the main thread
    // while the workers wait for it, and neither side could go on.
    for (auto& thread : threads)
        thread.join();
    ASSERT_EQ(catalogue->volumes().size(), 1u);
    const auto volume = catalogue->volumes()[0];
    for (const auto& answer : answers)
        EXPECT_EQ(answer, volume);
    // The marker is read back from the disk itself. The volume's identifier starts with it, so a
    // second marker written over the first by another thread would no longer match.
    const std::optional<QString> marker = VolumeIdentity::readMarker(disk->mountPoint());
    ASSERT_TRUE(marker);
    EXPECT_TRUE(volume->identifier().startsWith(*marker + "/")) << volume->identifier().toStdString();
}

// Compares paths by file system type alone, without a disk of that type. For each type, a pair
// that differs in case matches only where the table says so, and identical paths match everywhere.
TEST_F(CatalogueTest, CaseIsIgnoredOnlyOnFileSystemsThatIgnoreIt)
{
    const struct {
        const char* type;
        bool same;
    } cases[] = { { "ext4", false }, { "btrfs", false }, { "xfs", false }, { "tmpfs", false },
        { "nfs4", false }, { "vfat", true }, { "exfat", true }, { "hfsplus", true }, { "cifs", true } };
    for (const auto& c : cases) {
        // Adds the type to the message of a failing check, which would otherwise not tell which
        // row it came from.
        SCOPED_TRACE(c.type);
        EXPECT_EQ(Catalogue::samePath(c.type, "/A/Film.fcpbundle", "/a/film.fcpbundle"), c.same);
        EXPECT_TRUE(Catalogue::samePath(c.type, "/A/Film.fcpbundle", "/A/Film.fcpbundle"));
    }
}

// A root source the user has removed is not brought back by the way. With the last argument false
// both calls answer null and the volume stays empty. With true the library is catalogued, the mark
// is cleared and there is one source again.
TEST_F(CatalogueTest, AnUncoveredLibraryNeedsTheRootSourceTheUserRemoved)
{
    auto disk = ScratchMount::ext4("Media", "Media");
    ASSERT_TRUE(disk);
    LibraryFixture library(disk->mountPoint(), "Film");
    auto catalogue = newCatalogue();
    auto volume = catalogue->createOrReturnVolumeForPath(disk->mountPoint());
    ASSERT_TRUE(volume);
    volume->setRootSourceRemoved(true);

    EXPECT_FALSE(catalogue->createRootSourceForVolume(volume, false));
    EXPECT_FALSE(catalogue->createOrReturnItemAtPath(library.path(), false));
    EXPECT_TRUE(volume->rootItems().empty());
    EXPECT_TRUE(catalogue->createOrReturnItemAtPath(library.path(), true));
    EXPECT_FALSE(volume->rootSourceRemoved());
    EXPECT_EQ(volume->sources().size(), 1u);
}

// A library dropped while its disk is away waits on a never-seen volume and
// moves to the real volume when that disk is mounted, without duplicates.
TEST_F(CatalogueTest, ANeverSeenVolumeHandsItsItemsToItsDiskOnceMounted)
{
    auto disk = ScratchMount::ext4("Away", "Away");
    ASSERT_TRUE(disk);
    LibraryFixture library(disk->mountPoint(), "Film");
    // Kept while the disk is mounted, because the path is needed to ask for the library after the
    // unmount.
    const QString mountPoint = disk->mountPoint();
    ASSERT_TRUE(disk->unmount());

    auto catalogue = newCatalogue();
    bool created = false;
    // Nothing is at this path now, yet an item is made. It is placed by splitting the path at the
    // mount point where the disk used to be, which leaves "/Film.fcpbundle".
    auto item = catalogue->createOrReturnItemAtPath(mountPoint + "/Film.fcpbundle", false, &created);
    ASSERT_TRUE(item);
    ASSERT_EQ(catalogue->volumes().size(), 1u);
    auto neverSeen = std::dynamic_pointer_cast<NeverSeenVolumeInstance>(catalogue->volumes()[0]);
    ASSERT_TRUE(neverSeen);
    EXPECT_EQ(neverSeen->lastSeenMountPoint(), mountPoint);
    EXPECT_EQ(item->pathFromMountPoint(), "/Film.fcpbundle");
    EXPECT_EQ(neverSeen->sources().size(), 1u);
    // Asked again while away: the same item.
    EXPECT_EQ(catalogue->createOrReturnItemAtPath(mountPoint + "/Film.fcpbundle", false), item);

    ASSERT_TRUE(disk->remount(mountPoint));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto volumes = catalogue->volumes();
            // One volume is listed before the mount as well as after it, so the count alone proves
            // nothing. The class shows that the never-seen volume has been replaced.
            return volumes.size() == 1 && !std::dynamic_pointer_cast<NeverSeenVolumeInstance>(volumes[0])
                && volumes[0]->online();
        }));
    const auto real = catalogue->volumes()[0];
    EXPECT_EQ(real->rootItems().size(), 1u);
    // It is the same object and not an equal one, so anyone who held the item before the mount
    // still holds the catalogued one.
    EXPECT_EQ(real->rootItems()[0], item);
    EXPECT_EQ(item->volume(), std::static_pointer_cast<Volume>(real));
    // Found by discovery afterwards: nothing new.
    EXPECT_EQ(catalogueResults(*catalogue, { library.path() }), 0);
    EXPECT_EQ(real->rootItems().size(), 1u);
}

// Six requests, five from a worker and one from the main thread, come within the delay and end in
// one written file.
TEST_F(CatalogueTest, SavesOnceAfterTheLastRequestFromAnyThread)
{
    auto catalogue = newCatalogue();
    catalogue->setSaveDelay(300);
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i)
            catalogue->saveLibraries();
    });
    worker.join();
    catalogue->saveLibraries();
    ASSERT_TRUE(waitUntil([&] { return catalogue->savesWritten() == 1; }));
    // Twice the save delay, so a second save started by one of the earlier requests would have
    // been written by now and raised the count.
    QTest::qWait(600);
    EXPECT_EQ(catalogue->savesWritten(), 1);
    EXPECT_TRUE(QFile::exists(catalogue->savedLibrariesLocation()));
}

// Work on another thread (a bundle looked up for the arrivals) may be the
// last to hold the catalogue: it still ends on the main thread, its save
// timer stopped there rather than left to fire on a catalogue that is gone.
TEST_F(CatalogueTest, ACatalogueLetGoLastOnAnotherThreadEndsOnTheMainThread)
{
    auto catalogue = newCatalogue();
    ASSERT_TRUE(catalogue->loadLibraries());
    catalogue->setSaveDelay(200);
    catalogue->saveLibraries();
    // A message handler is a plain function pointer, so the lambda cannot capture anything and has
    // to reach its state through statics. Messages may come from any thread, hence the mutex.
    static std::mutex mutex;
    static QStringList warnings;
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
              // Only warnings and worse are collected. Qt warns when a timer is stopped from a
              // thread other than its own, so an empty list shows that the save timer was stopped
              // where it lives.
              if (type != QtDebugMsg && type != QtInfoMsg) {
                  std::lock_guard lock(mutex);
                  warnings.append(message);
              }
          });
    // Taken before the move below, which leaves the local pointer empty.
    const std::weak_ptr<Catalogue> weak = catalogue;
    // The closure owns the last strong pointer. It is mutable so that the worker can reset it,
    // which makes the count reach zero on that thread.
    std::thread worker([held = std::move(catalogue)]() mutable { held.reset(); });
    worker.join();
    EXPECT_TRUE(weak.expired());
    // Runs after what the worker handed to the main thread.
    bool passed = false;
    // Queued behind the catalogue's own end, so once this has run the end has run too, and its
    // warnings, if there were any, are in the list.
    platform::onMain([&passed] { passed = true; });
    EXPECT_TRUE(waitUntil([&] { return passed; }));
    qInstallMessageHandler(previous);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

// Here the data folder can be written, so the unreadable file is moved aside and the load succeeds
// with no volumes. Its bytes stay unchanged under the reported name, and the usual location is
// left free for the next save.
TEST_F(CatalogueTest, ACatalogueThatCannotBeReadIsKeptAsideAndTheCatalogueStartsEmpty)
{
    auto catalogue = newCatalogue();
    QFile file(catalogue->savedLibrariesLocation());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a catalogue");
    file.close();
    ASSERT_TRUE(catalogue->loadLibraries());
    EXPECT_TRUE(catalogue->volumes().empty());
    const QStringList keptAs = catalogue->unreadableCatalogueKeptAs();
    ASSERT_EQ(keptAs.size(), 1);
    QFile kept(keptAs.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("not a catalogue"));
    EXPECT_FALSE(QFile::exists(catalogue->savedLibrariesLocation()));
}

// Bundles named as copy destinations are passed over as long as they are pending, and are taken
// when they turn up in a later result.
TEST_F(CatalogueTest, DiscoveryLeavesBundlesBeingCopiedAndCreatesNothingTwice)
{
    auto disk = ScratchMount::ext4("Media", "Media");
    ASSERT_TRUE(disk);
    LibraryFixture first(disk->mountPoint(), "First");
    LibraryFixture copied(disk->mountPoint(), "Copied");
    auto catalogue = newCatalogue();
    // Long enough that no save comes due while the test runs.
    catalogue->setSaveDelay(60'000);
    QStringList copies { copied.path() };
    // Captures the list by reference, so clearing it further down is enough to tell the catalogue
    // that the copy has ended.
    catalogue->setPendingCopyDestinations([&] { return copies; });

    // Only the first library is made, so the count is 1 for three paths.
    EXPECT_EQ(catalogueResults(*catalogue, { first.path(), copied.path(), QString() }), 1);
    EXPECT_EQ(catalogueResults(*catalogue, { first.path() }), 0);
    copies.clear();
    // The first library is already known, so the 1 counted here is the bundle whose copy has
    // ended.
    EXPECT_EQ(catalogueResults(*catalogue, { first.path(), copied.path() }), 1);
    EXPECT_EQ(allItems(*catalogue).size(), 2u);
}

// Discovery results are read in the background, one read per bundle, and
// catalogued in the order they came, each once; none is made by the call.
TEST_F(CatalogueTest, DiscoveryResultsAreMadeInTheBackgroundAndCataloguedInTheirOrder)
{
    auto disk = ScratchMount::tmpfs("Edit");
    ASSERT_TRUE(disk);
    QStringList paths;
    std::map<QString, QString> libraryIDs; // path -> the ID its settings hold
    for (int i = 0; i < 30; ++i) {
        const QString folder = disk->filePath(QStringLiteral("Client %1").arg(i % 4));
        QDir().mkpath(folder);
        // The number is padded with zeros to twelve digits, so i = 7 gives an ID ending in
        // 000000000007 and no two libraries share one.
        const QString id = QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-%1").arg(i, 12, 10, QLatin1Char('0'));
        LibraryFixture library(folder, QStringLiteral("Film %1").arg(i), id);
        paths.prepend(library.path()); // not in the crawl's sorted order
        libraryIDs[library.path()] = id;
    }
    test::CacheFixture cache(disk->mountPoint(), "Film 0", "5B7C8E52-3C4D-4A4B-9E0A-000000000000", 42);
    // With the list reversed, index 9 is Film 20 and index 10 was Film 19, so the cache stands
    // between them. The check on items[10] further down relies on this position.
    paths.insert(10, cache.path());
    // Copied before the duplicate and the text file go in: 31 paths are expected out of the 33
    // handed over.
    const QStringList expected = paths;
    paths.insert(20, paths[3]); // a result given twice
    paths.append(disk->filePath("Client 1/notes.fcpbundle.txt"));

    auto catalogue = newCatalogue();
    std::optional<int> created;
    catalogue->processQueryResults(paths, [&](int made) { created = made; });
    // Checked straight after the call and before any wait, so an item made by the call itself
    // would be seen here.
    EXPECT_TRUE(allItems(*catalogue).empty());
    ASSERT_TRUE(waitUntil([&] { return created.has_value(); }));
    EXPECT_EQ(*created, int(expected.size()));

    ASSERT_EQ(catalogue->volumes().size(), 1u);
    const auto items = catalogue->volumes()[0]->rootItems();
    QStringList catalogued;
    for (const auto& item : items) {
        catalogued.append(item->fullPath());
        // The cache is left out, since the map holds the IDs of the libraries only.
        if (auto library = asLibrary(item); library && !std::dynamic_pointer_cast<CacheInstance>(item)) {
            EXPECT_EQ(library->libraryID(), libraryIDs[library->fullPath()]);
        }
    }
    // Joined into one string, so the comparison covers the order as well as the contents and a
    // failure prints both lists.
    EXPECT_EQ(catalogued.join('\n').toStdString(), expected.join('\n').toStdString());
    ASSERT_TRUE(std::dynamic_pointer_cast<CacheInstance>(items[10]));
    // The same list again, duplicate included, makes nothing now that its bundles are catalogued.
    EXPECT_EQ(catalogueResults(*catalogue, paths), 0);
}

// Discovery, a source's scan and an added library meet on the same bundles at
// once: one item each. A bundle gone before its result is handed over is not
// catalogued; one removed while on its way is dropped as a watched one is.
TEST_F(CatalogueTest, BundlesFoundTwiceAtOnceOrGoneMeanwhileAreNotCataloguedTwiceOrAtAll)
{
    auto disk = ScratchMount::tmpfs("Edit");
    ASSERT_TRUE(disk);
    const QString folder = disk->filePath("Projects");
    QDir().mkpath(folder);
    QStringList paths;
    // The fixture is a temporary, and only its path is kept. The bundle it wrote stays on the
    // disk.
    for (int i = 0; i < 12; ++i)
        paths << LibraryFixture(folder, QStringLiteral("Film %1").arg(i)).path();
    const QString elsewhere = disk->filePath("Elsewhere"); // where the source's scan does not look
    QDir().mkpath(elsewhere);
    const QString goneBefore = LibraryFixture(elsewhere, "Gone Before").path();
    const QString goneMeanwhile = LibraryFixture(elsewhere, "Gone Meanwhile").path();
    ASSERT_TRUE(QDir(goneBefore).removeRecursively());

    auto catalogue = newCatalogue();
    auto volume = catalogue->createOrReturnVolumeForPath(folder);
    ASSERT_TRUE(volume);
    // The source covers the twelve films but not the Elsewhere folder, so the two bundles there
    // can come in through the discovery results alone.
    auto source = SourceInstance::create(volume, QStringLiteral("/Projects/"));
    volume->addSource(source);

    std::optional<int> created;
    catalogue->processQueryResults(paths + QStringList { goneBefore, goneMeanwhile },
        [&](int made) { created = made; });
    // Started while the results handed over above are still being worked on. Film 5 is then asked
    // for directly as well, so three ways compete for that one bundle.
    source->scan();
    const auto added = catalogue->createOrReturnItemAtPath(paths[5], true);
    ASSERT_TRUE(added);
    ASSERT_TRUE(QDir(goneMeanwhile).removeRecursively());
    // Both have to be over before counting: a callback alone would not tell whether the scan still
    // had items to add.
    ASSERT_TRUE(waitUntil([&] { return created.has_value() && !source->scanning(); }));

    // Gone meanwhile: never catalogued, or followed to its removal.
    ASSERT_TRUE(waitUntil([&] {
        const auto items = volume->rootItems();
        // Which of the two happens depends on whether the bundle was read before or after its
        // removal, so both are accepted: no item at that path, or one already marked deleted.
        return std::all_of(items.begin(), items.end(), [&](const auto& item) {
            const auto library = asLibrary(item);
            return item->fullPath() != goneMeanwhile || (library && library->isDeleted());
        });
    }));
    std::map<QString, int> found;
    for (const auto& item : volume->rootItems()) {
        // Deleted items are left out, as the bundle that went away meanwhile may have left one
        // behind.
        if (const auto library = asLibrary(item); library && !library->isDeleted())
            ++found[item->fullPath()];
    }
    // Twelve in all. The size is checked before the lookups below, which would add an entry for a
    // path that was not found.
    EXPECT_EQ(found.size(), size_t(paths.size()));
    for (const QString& path : paths)
        EXPECT_EQ(found[path], 1) << path.toStdString();
    EXPECT_EQ(volume->rootItemWithPath(QStringLiteral("/Projects/Film 5.fcpbundle")), added);
}

// A source's scan reads the bundles it finds off the main thread, by the
// source's rules, and catalogues them the way discovery's results are: a scan
// and the crawl meeting the same bundles make one item each, and the source
// is scanning until everything it found is catalogued.
TEST_F(CatalogueTest, ASourceScanMakesItsItemsOffTheMainThreadAndSharesDiscoverysOneItemPerBundle)
{
    auto disk = ScratchMount::tmpfs("Edit");
    ASSERT_TRUE(disk);
    const QString folder = disk->filePath("Projects");
    QDir().mkpath(folder + "/Client");
    QStringList libraries;
    // Odd numbers go straight into Projects and even ones into its Client folder, twenty each, so
    // the scan has to go into subfolders too.
    for (int i = 0; i < 40; ++i)
        libraries << LibraryFixture(i % 2 ? folder : folder + "/Client", QStringLiteral("Film %1").arg(i)).path();
    // A real library like the others, which only the test's own factory turns down. It shows that
    // the scan follows the source's rules.
    const QString refused = LibraryFixture(folder, "Refused").path();
    const QString cache = test::CacheFixture(folder, "Film 1", "5B7C8E52-3C4D-4A4B-9E0A-000000000001", 7).path();

    std::atomic<int> readOnMain = 0;
    std::atomic<int> made = 0;
    // The pointer is null, but a shared_ptr runs its deleter all the same, so the former factory
    // comes back on every way out of the test, a failed ASSERT included. The former factory is
    // read here, before the new one is set.
    const std::shared_ptr<void> restoreFactory(nullptr,
        [previous = SourceInstance::itemFactory()](void*) { SourceInstance::setItemFactory(previous); });
    // Called by both makers with the item they have just made, so it records the thread on which
    // the making took place.
    const auto counted = [&](std::shared_ptr<RootItem> item) {
        readOnMain += platform::isMainThread() ? 1 : 0;
        ++made;
        return item;
    };
    SourceInstance::setItemFactory({
        [&](const QString& path) {
            readOnMain += platform::isMainThread() ? 1 : 0;
            return !path.contains("Refused");
        },
        [&](const QString& relative, const std::shared_ptr<Volume>& volume) -> std::shared_ptr<RootItem> {
            return counted(LibraryInstance::createUncatalogued(relative, volume));
        },
        [&](const QString& relative, const std::shared_ptr<Volume>& volume) -> std::shared_ptr<RootItem> {
            return counted(CacheInstance::create(relative, volume));
        },
    });

    auto catalogue = newCatalogue();
    auto volume = catalogue->createOrReturnVolumeForPath(folder);
    ASSERT_TRUE(volume);
    const auto known = catalogue->createOrReturnItemAtPath(libraries[0], true);
    ASSERT_TRUE(known);
    // Marked missing before the scan, which has to find this item and clear the mark instead of
    // making a second one for the path.
    known->setMissing(true);
    auto source = SourceInstance::create(volume, QStringLiteral("/Projects"));
    volume->addSource(source);

    std::optional<int> created;
    // Films 10 to 29 are handed over as discovery results just before the scan, which will meet
    // the same twenty among its forty.
    catalogue->processQueryResults(libraries.mid(10, 20), [&](int n) { created = n; });
    source->scan();
    ASSERT_TRUE(waitUntil([&] { return !source->scanning(); }));

    // Everything the scan found is catalogued by now, once.
    std::map<QString, int> found;
    for (const auto& item : volume->rootItems())
        ++found[item->fullPath()];
    for (const QString& path : libraries + QStringList { cache })
        EXPECT_EQ(found[path], 1) << path.toStdString();
    // Uses count, because the index operator would insert the path and upset the total checked
    // next.
    EXPECT_EQ(found.count(refused), 0u);
    EXPECT_EQ(found.size(), size_t(libraries.size() + 1));
    EXPECT_FALSE(known->missing()) << "found again";
    ASSERT_TRUE(std::dynamic_pointer_cast<CacheInstance>(volume->rootItemWithPath("/Projects/Film 1.fcpcache")));
    // Without this the next check could pass for nothing: no reads on the main thread would also
    // be true if the factory had never been used.
    EXPECT_GT(made.load(), 0);
    EXPECT_EQ(readOnMain.load(), 0) << "the scan read bundles on the main thread";
    // The discovery callback writes to a local variable, so it has to have run before the test
    // ends.
    ASSERT_TRUE(waitUntil([&] { return created.has_value(); }));
}

// A catalogued library or cache that was missing and is found again, by the
// crawl or by a request for its path, is present again: the same item, no
// second one.
TEST_F(CatalogueTest, MissingLibrariesAndCachesFoundAgainArePresent)
{
    auto disk = ScratchMount::tmpfs("Returns");
    ASSERT_TRUE(disk);
    const QString folder = disk->filePath("Edit");
    QDir().mkpath(folder);
    // The library comes first and the cache second. The items are collected in the same order, so
    // an index stands for the same bundle in both lists.
    const QStringList paths { LibraryFixture(folder, "Film").path(),
        test::CacheFixture(folder, "Film", "5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B01", 42).path() };
    auto catalogue = newCatalogue();
    std::vector<std::shared_ptr<RootItem>> items;
    for (const QString& path : paths) {
        items.push_back(catalogue->createOrReturnItemAtPath(path, true));
        ASSERT_TRUE(items.back()) << path.toStdString();
    }
    ASSERT_TRUE(std::dynamic_pointer_cast<CacheInstance>(items[1]));
    const auto volume = catalogue->volumes().at(0);

    for (const auto& item : items)
        item->setMissing(true);
    // No item is made, yet each result still reaches the item known for its path and clears its
    // mark.
    EXPECT_EQ(catalogueResults(*catalogue, paths), 0);
    for (const auto& item : items)
        EXPECT_FALSE(item->missing()) << "found by the crawl: " << item->fullPath().toStdString();

    for (size_t i = 0; i < items.size(); ++i) {
        // Marked missing again one at a time, so that this time only the request for the path can
        // have cleared the mark.
        items[i]->setMissing(true);
        EXPECT_EQ(catalogue->createOrReturnItemAtPath(paths[qsizetype(i)], false), items[i]);
        EXPECT_FALSE(items[i]->missing()) << "asked for: " << paths[qsizetype(i)].toStdString();
    }
    EXPECT_EQ(volume->rootItems().size(), items.size());
}

} // namespace
} // namespace qy
