// The sizes a catalogue shows follow what its disk holds: files grown or
// rewritten in place, or added deep inside a library, whether the
// application was running then or not. The disk is a real ext4 image.

#include "catalogue/bundle_arrivals.h"
#include "catalogue/catalogue.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "logging/lg_log.h"
#include "logging/recording_logger.h"
#include "model/generated_media_kind.h"
#include "model/library_instance.h"
#include "platform/operation_queue.h"
#include "support/event_loop.h"
#include "support/inotify_instances.h"
#include "support/run_tool.h"
#include "support/scratch_mount.h"
#include "support/unwatched_looks.h"
#include "volumes/unwatched_rota.h"
#include "volumes/volume_instance.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy {
namespace {

using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

constexpr int kDeadlineMs = 30000;
const QString kLibrary = QStringLiteral("/Clients/Harbour.fcpbundle");

// What a row shows of a library, by the place of a file.
enum class Shown { Render, Optimized, Proxy, Flow, Shared, Originals, Total };

uint64_t shown(const LibraryInstance& library, Shown what)
{
    switch (what) {
    case Shown::Render:
        return library.size(GeneratedMediaKind::Render);
    case Shown::Optimized:
        return library.size(GeneratedMediaKind::HQ);
    case Shown::Proxy:
        return library.size(GeneratedMediaKind::Proxy);
    case Shown::Flow:
        return library.size(GeneratedMediaKind::Flow);
    case Shown::Shared:
        return library.size(GeneratedMediaKind::Shared);
    case Shown::Originals:
        return library.originalsSize();
    case Shown::Total:
        return library.totalSize();
    }
    return 0;
}

const qint64 kLastWeek = QDateTime::currentSecsSinceEpoch() - 7 * 86400;

// Dates the file (not what a link leads to) last week.
void dateLastWeek(const QString& path)
{
    const timespec times[2] = {{kLastWeek, 0}, {kLastWeek, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << path.toStdString();
}

// The same for everything in the folder, then the folder itself.
void dateTreeLastWeek(const QString& folder)
{
    QDirIterator entries(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    QStringList paths;
    while (entries.hasNext())
        paths.prepend(entries.next());
    for (const QString& path : paths)
        dateLastWeek(path);
    dateLastWeek(folder);
}

// Appends bytes to an existing file, as a renderer or a copy writing it does.
void growInPlace(const QString& path, qint64 bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path.toStdString();
    const QByteArray chunk(int(bytes), 'r');
    EXPECT_EQ(::write(fd, chunk.constData(), size_t(chunk.size())), bytes);
    ::close(fd);
}

class SizesFollowDiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ScratchMount::available())
            GTEST_SKIP() << "the disk is a real ext4 image, which needs root";
        if (const QString refused = test::inotifyWatchesRefused(); !refused.isEmpty())
            GTEST_SKIP() << refused.toStdString();
        LGLog::addLogger(log);
        Catalogue::registerArchiveClasses();
        disk = ScratchMount::ext4(QStringLiteral("Edit"), QStringLiteral("Edit"), 64);
        ASSERT_TRUE(disk);
        const QString clients = disk->filePath(QStringLiteral("Clients"));
        QDir().mkpath(clients);
        LibraryFixture library(clients, QStringLiteral("Harbour"), QStringLiteral("9B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B01"));
        auto event = library.addEvent(QStringLiteral("Lighthouse"));
        files = {
            {"a render file", event.addRenderFile(100'000), Shown::Render},
            {"a thumbnail", event.addRenderThumbnail(20'000), Shown::Total},
            {"peaks data", event.addPeaksData(5'000), Shown::Total},
            {"an optimized file", event.addOptimizedMedia(QStringLiteral("A001.mov"), 300'000), Shown::Optimized},
            {"a proxy file", event.addProxyMedia(QStringLiteral("A001.mov"), 50'000), Shown::Proxy},
            {"an optical-flow file", event.addOpticalFlow(QStringLiteral("A001.flow"), 10'000), Shown::Flow},
            {"an original", event.addOriginalMedia(QStringLiteral("B001.mov"), 400'000), Shown::Originals},
            {"a shared movie", event.addShare({test::ShareEntry {}}, 70'000) + QStringLiteral("/Export.mov"), Shown::Shared},
        };
        // A title template deep in the bundle's own folders.
        const QString title = library.path() + QStringLiteral("/Motion Templates.localized/Titles.localized/Harbour/Harbour.moti");
        QDir().mkpath(QFileInfo(title).path());
        QFile file(title);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(QByteArray(3000, 't')) == 3000);
        file.close();
        files.push_back({"a file of the bundle's own", title, Shown::Total});
        // Below the watches' reach: a folder inside a render item, and a
        // frame inside a thumbnail item's.
        renderLayer = QFileInfo(files.front().path).path() + QStringLiteral("/Layer 2");
        QDir().mkpath(renderLayer);
        const QString layered = QFileInfo(files[1].path).path() + QStringLiteral("/Layer 2/Frame 0 - 1023");
        test::FixtureFiles::writeSparseFile(layered, 30'000);
        files.push_back({"a frame in a folder inside a thumbnail item", layered, Shown::Total});
        // Made long before, as libraries are.
        dateTreeLastWeek(library.path());
    }

    void TearDown() override
    {
        LGLog::removeLogger(log);
        stop();
        VolumeInstance::setDiscoveryCoverage({});
    }

    // Loads the catalogue and starts discovery over the disk, as the window
    // does; the disk queues stay suspended when asked.
    void start(bool resume = true)
    {
        catalogue = Catalogue::create(data.path());
        VolumeInstance::setDiscoveryCoverage([weak = std::weak_ptr<Catalogue>(catalogue)](const QString& mountPoint) {
            const auto self = weak.lock();
            return self && self->searchCovers(mountPoint);
        });
        catalogue->observeVolumes();
        const QString crawled = disk->mountPoint();
        catalogue->setSearchScope([crawled](const QString& mountPoint) { return mountPoint == crawled; });
        ASSERT_TRUE(catalogue->loadLibraries());
        if (resume)
            catalogue->resumeDiskQueues();
        catalogue->initiateSearch();
    }

    // Quits as the application does: the catalogue written, then let go.
    void stop()
    {
        if (!catalogue)
            return;
        catalogue->stopSearch();
        std::vector<std::weak_ptr<VolumeInstance>> volumes;
        for (const auto& volume : catalogue->volumes()) {
            if (volume->diskOpQueue())
                volume->diskOpQueue()->waitUntilAllOperationsAreFinished();
            volumes.push_back(volume);
        }
        EXPECT_TRUE(catalogue->saveLibrariesImmediately());
        const std::weak_ptr<Catalogue> closed = catalogue;
        catalogue.reset();
        // Gone with its watches: nothing hears the disk until the next start.
        EXPECT_TRUE(waitUntil([&] {
            return closed.expired()
                && std::ranges::all_of(volumes, [](const auto& volume) { return volume.expired(); });
        }, kDeadlineMs));
    }

    std::shared_ptr<LibraryInstance> library(const QString& pathFromMountPoint = kLibrary) const
    {
        for (const auto& volume : catalogue->volumes()) {
            if (auto item = volume->rootItemWithPath(pathFromMountPoint))
                return std::dynamic_pointer_cast<LibraryInstance>(item);
        }
        return nullptr;
    }

    // The catalogue's volume of the scratch disk, found by its mount point
    // (not through a library, which may not be catalogued yet); null until
    // the catalogue holds it.
    std::shared_ptr<VolumeInstance> volume() const
    {
        for (const auto& volume : catalogue->volumes()) {
            if (volume->online() && volume->mountPoint() == disk->mountPoint())
                return volume;
        }
        return nullptr;
    }

    // Whether the volume watches the whole tree of the library at pathFromMountPoint.
    bool watchedWhole(const QString& pathFromMountPoint) const
    {
        const auto found = library(pathFromMountPoint);
        const auto onDisk = volume();
        return found && onDisk && onDisk->watchesWhole(found->fullPath());
    }

    // The library measured as the disk holds it (the file sizes written so
    // far, every event's scan done), its tree watched.
    void waitUntilCataloguedAndWatched()
    {
        ASSERT_TRUE(waitUntil([&] {
            const auto found = library();
            return found && found->size(GeneratedMediaKind::HQ) == 300'000 && found->lastScan().isValid();
        }, kDeadlineMs));
        waitUntilWatchedWhole(kLibrary);
    }

    // Waits until the library at pathFromMountPoint is watched whole. Other
    // processes may take the watches it needs after the test began (the
    // volume then says so in its log): the test is skipped, as it would have
    // been had they held them at its start.
    void waitUntilWatchedWhole(const QString& pathFromMountPoint)
    {
        const auto refused = [&] {
            return !log->texts().filter(QStringLiteral("Cannot watch every library folder")).isEmpty();
        };
        ASSERT_TRUE(waitUntil([&] { return watchedWhole(pathFromMountPoint) || refused(); }, kDeadlineMs))
            << "the library is not watched";
        if (!watchedWhole(pathFromMountPoint))
            GTEST_SKIP() << "the user's other processes took the inotify watches the library needs";
    }

    // The periodic refresh, as the window's timer runs it, until it has run.
    void refresh()
    {
        const auto onDisk = volume();
        ASSERT_TRUE(onDisk) << "the disk's volume is not catalogued";
        ASSERT_TRUE(test::lookAtEveryItem(*onDisk));
    }

    // The size the library at pathFromMountPoint shows of a kind; 0 while it is not catalogued.
    uint64_t sizeOf(const QString& pathFromMountPoint, GeneratedMediaKind kind) const
    {
        const auto found = library(pathFromMountPoint);
        return found ? found->size(kind) : 0;
    }

    bool shows(Shown what, uint64_t bytes) const
    {
        const auto found = library();
        return found && shown(*found, what) == bytes;
    }

    struct File {
        const char* what;
        QString path;
        Shown shownIn;
    };
    std::vector<File> files;
    QString renderLayer; // a folder inside a render item, below the watches' reach
    QTemporaryDir data;
    std::shared_ptr<test::RecordingLogger> log = std::make_shared<test::RecordingLogger>();
    std::unique_ptr<ScratchMount> disk;
    std::shared_ptr<Catalogue> catalogue;
};

// Every file of the library grown in place while the application runs shows
// at the next periodic refresh at the latest, in its kind and in the total:
// those the watches report and those below the folders they reach. The
// library was catalogued while its files were being written: each write
// after the last measure is seen, however long the pauses between them.
TEST_F(SizesFollowDiskTest, FilesGrownInPlaceWhileRunningShowByTheNextRefresh)
{
    start();
    waitUntilCataloguedAndWatched();
    if (IsSkipped() || HasFatalFailure())
        return;
    // A first refresh looks at everything; the next ones only where the
    // watches do not reach.
    refresh();
    for (const qint64 bytes : {4096, 12'000}) {
        std::vector<uint64_t> before;
        for (const File& file : files)
            before.push_back(shown(*library(), file.shownIn));
        const uint64_t total = library()->totalSize();
        for (const File& file : files)
            growInPlace(file.path, bytes);
        refresh();
        const uint64_t grown = total + uint64_t(bytes) * files.size();
        EXPECT_TRUE(waitUntil([&] { return shows(Shown::Total, grown); }, kDeadlineMs))
            << library()->totalSize() << " shown, " << grown << " on the disk";
        for (size_t i = 0; i < files.size(); ++i) {
            if (files[i].shownIn != Shown::Total) {
                EXPECT_EQ(shown(*library(), files[i].shownIn), before[i] + uint64_t(bytes)) << files[i].what;
            }
        }
    }
}

// The render and thumbnail items' own folders are watched: their frames grown
// in place show without waiting for a refresh.
TEST_F(SizesFollowDiskTest, FramesGrownInPlaceInRenderItemsShowWithoutARefresh)
{
    start();
    waitUntilCataloguedAndWatched();
    if (IsSkipped() || HasFatalFailure())
        return;
    const uint64_t render = library()->size(GeneratedMediaKind::Render);
    const uint64_t total = library()->totalSize();
    growInPlace(files[0].path, 40'000); // a render file
    growInPlace(files[1].path, 10'000); // a thumbnail
    EXPECT_TRUE(waitUntil([&] { return shows(Shown::Render, render + 40'000) && shows(Shown::Total, total + 50'000); },
                          kDeadlineMs))
        << library()->size(GeneratedMediaKind::Render) << " of render files shown, " << render + 40'000 << " on the disk";
}

// Frames copied into a render item's folder after the library was
// catalogued, their dates kept (as cp -a and rsync keep them: rendered long
// before), show at the next refresh.
TEST_F(SizesFollowDiskTest, FilesAddedBelowARenderItemShowByTheNextRefresh)
{
    start();
    waitUntilCataloguedAndWatched();
    if (IsSkipped() || HasFatalFailure())
        return;
    refresh();
    const uint64_t render = library()->size(GeneratedMediaKind::Render);

    QTemporaryDir staging;
    ASSERT_TRUE(staging.isValid());
    for (int frame = 1; frame <= 3; ++frame) {
        const QString path = staging.filePath(QStringLiteral("Frame %1").arg(frame * 1024));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(QByteArray(20'000, 'f')) == 20'000);
        file.close();
        dateLastWeek(path);
    }
    dateLastWeek(staging.path());
    ASSERT_EQ(test::runTool(QStringLiteral("cp"), {QStringLiteral("-a"), staging.path() + QStringLiteral("/."), renderLayer}), 0);
    refresh();
    EXPECT_TRUE(waitUntil([&] { return shows(Shown::Render, render + 60'000); }, kDeadlineMs))
        << library()->size(GeneratedMediaKind::Render) << " shown, " << render + 60'000 << " on the disk";
}

// A library copied in from a backup is catalogued as soon as its copy pauses
// (here in the middle of a render file, as a slow disk makes it); the copy
// goes on to the end of the file and dates it as the backup did (cp -a), and
// the next refresh measures the library again, whatever the pause.
TEST_F(SizesFollowDiskTest, ALibraryCataloguedWhileBeingCopiedIsMeasuredAgainOnceTheCopyEnds)
{
    start();
    waitUntilCataloguedAndWatched();
    if (IsSkipped() || HasFatalFailure())
        return;
    const QString clients = disk->filePath(QStringLiteral("Clients"));
    ASSERT_TRUE(waitUntil([&] { return catalogue->bundleArrivals()->watchedFolders().contains(clients); }, kDeadlineMs));

    QTemporaryDir staging;
    ASSERT_TRUE(staging.isValid());
    LibraryFixture backup(staging.path(), QStringLiteral("Quay"), QStringLiteral("9B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B02"));
    const QString stagedFrame = backup.addEvent(QStringLiteral("Pier")).addRenderFile(200'000);
    ASSERT_TRUE(QFile::resize(stagedFrame, 100'000)); // what was copied when the copy paused
    dateTreeLastWeek(backup.path());
    ASSERT_EQ(test::runTool(QStringLiteral("cp"), {QStringLiteral("-a"), backup.path(), clients}), 0);
    const QString frame = clients + stagedFrame.mid(staging.path().size());
    const uint64_t infoPlist = uint64_t(QFileInfo(QFileInfo(frame).path() + QStringLiteral("/Info.plist")).size());
    const QString quay = QStringLiteral("/Clients/Quay.fcpbundle");
    ASSERT_TRUE(waitUntil([&] { return sizeOf(quay, GeneratedMediaKind::Render) == infoPlist + 100'000; }, kDeadlineMs));

    // Once the volume's watches have taken it over from the arrivals'.
    const QString copied = clients + QStringLiteral("/Quay.fcpbundle");
    ASSERT_TRUE(waitUntil([&] {
        return watchedWhole(quay) && !catalogue->bundleArrivals()->followedBundles().contains(copied);
    }, kDeadlineMs));
    growInPlace(frame, 100'000);
    dateLastWeek(frame);
    dateLastWeek(QFileInfo(frame).path());
    refresh();
    EXPECT_TRUE(waitUntil([&] { return sizeOf(quay, GeneratedMediaKind::Render) == infoPlist + 200'000; }, kDeadlineMs))
        << sizeOf(quay, GeneratedMediaKind::Render) << " shown, " << infoPlist + 200'000 << " on the disk";
}

// A cache bundle kept apart from its library follows its disk the same way.
TEST_F(SizesFollowDiskTest, FilesGrownInPlaceInACacheBundleShowByTheNextRefresh)
{
    test::CacheFixture cache(disk->filePath(QStringLiteral("Clients")), QStringLiteral("Harbour Cache"),
                             QStringLiteral("9B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B01"), 1);
    auto event = cache.addEvent(QStringLiteral("Lighthouse"));
    const QString frame = event.addRenderFile(100'000);
    const QString thumbnail = event.addRenderThumbnail(20'000);
    dateTreeLastWeek(cache.path());
    start();
    const QString path = QStringLiteral("/Clients/Harbour Cache.fcpcache");
    ASSERT_TRUE(waitUntil([&] { return sizeOf(path, GeneratedMediaKind::Render) > 100'000; }, kDeadlineMs));
    ASSERT_TRUE(waitUntil([&] { return watchedWhole(path); }, kDeadlineMs));
    refresh();
    const auto cached = library(path);
    ASSERT_TRUE(cached);
    const uint64_t render = cached->size(GeneratedMediaKind::Render);
    const uint64_t total = cached->totalSize();

    growInPlace(frame, 4096);
    growInPlace(thumbnail, 4096);
    refresh();
    EXPECT_TRUE(waitUntil([&] { return cached->totalSize() == total + 8192; }, kDeadlineMs))
        << cached->totalSize() << " shown, " << total + 8192 << " on the disk";
    EXPECT_EQ(cached->size(GeneratedMediaKind::Render), render + 4096);
}

// Files grown in place while the application was not running show once the
// first pass after the start has run; until then the window shows the sizes
// the catalogue kept.
TEST_F(SizesFollowDiskTest, FilesGrownWhileNotRunningShowAfterTheStart)
{
    start();
    waitUntilCataloguedAndWatched();
    if (IsSkipped() || HasFatalFailure())
        return;
    std::vector<uint64_t> kept;
    for (const File& file : files)
        kept.push_back(shown(*library(), file.shownIn));
    const uint64_t keptTotal = library()->totalSize();
    stop();

    for (const File& file : files)
        growInPlace(file.path, 8192);

    start(false);
    ASSERT_TRUE(library());
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(shown(*library(), files[i].shownIn), kept[i]) << files[i].what << ": the kept size until the pass";
    catalogue->resumeDiskQueues();
    const uint64_t grown = keptTotal + 8192 * files.size();
    EXPECT_TRUE(waitUntil([&] { return shows(Shown::Total, grown); }, kDeadlineMs))
        << library()->totalSize() << " shown, " << grown << " on the disk";
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].shownIn != Shown::Total) {
            EXPECT_EQ(shown(*library(), files[i].shownIn), kept[i] + 8192) << files[i].what;
        }
    }
}

// A library loaded from the catalogue is watched again once its disk is
// read: a file grown in a folder the watches reach shows with no refresh.
TEST_F(SizesFollowDiskTest, AfterAStartTheWatchesFollowTheLibraryAgain)
{
    start();
    waitUntilCataloguedAndWatched();
    if (IsSkipped() || HasFatalFailure())
        return;
    stop();

    start();
    waitUntilWatchedWhole(kLibrary);
    if (IsSkipped() || HasFatalFailure())
        return;
    volume()->diskOpQueue()->waitUntilAllOperationsAreFinished(); // the first pass over the library
    ASSERT_EQ(sizeOf(kLibrary, GeneratedMediaKind::HQ), 300'000u);
    const auto optimized = std::ranges::find_if(files, [](const File& file) { return file.shownIn == Shown::Optimized; });
    growInPlace(optimized->path, 8192);
    EXPECT_TRUE(waitUntil([&] { return sizeOf(kLibrary, GeneratedMediaKind::HQ) == 308'192; }, kDeadlineMs))
        << sizeOf(kLibrary, GeneratedMediaKind::HQ) << " shown";
}

// After a start, a file grown in a library once its first pass has run
// and before its watches come shows at the periodic refresh's next turn,
// in every such library, though the budget pays for one look a turn.
TEST_F(SizesFollowDiskTest, AfterAStartAChangeMadeBeforeTheWatchesCameShowsAtTheNextTurn)
{
    const QStringList others { QStringLiteral("Harbour Teaser"), QStringLiteral("Harbour Trailer") };
    QStringList libraries { kLibrary };
    for (const QString& name : others) {
        LibraryFixture other(disk->filePath(QStringLiteral("Clients")), name);
        other.addEvent(QStringLiteral("Lighthouse")).addOptimizedMedia(QStringLiteral("A001.mov"), 300'000);
        libraries.append(QStringLiteral("/Clients/%1.fcpbundle").arg(name));
    }
    start();
    ASSERT_TRUE(waitUntil([&] {
        return std::ranges::all_of(libraries, [&](const QString& path) {
            const auto found = library(path);
            return found && found->size(GeneratedMediaKind::HQ) == 300'000 && found->lastScan().isValid()
                && watchedWhole(path);
        });
    }, kDeadlineMs));
    stop();

    // The first pass over the disk runs to its end before the main loop
    // turns again: the watches, set up there, have not come yet.
    start(false);
    catalogue->resumeDiskQueues();
    ASSERT_TRUE(waitUntil([&] { return volume() != nullptr; }, kDeadlineMs));
    volume()->diskOpQueue()->waitUntilAllOperationsAreFinished();
    ASSERT_FALSE(std::ranges::any_of(libraries, [&](const QString& path) { return watchedWhole(path); }));
    for (const QString& path : libraries)
        growInPlace(disk->filePath(path.mid(1) + QStringLiteral("/Lighthouse/Transcoded Media/High Quality Media/A001.mov")), 8192);
    ASSERT_TRUE(waitUntil([&] {
        return std::ranges::all_of(libraries, [&](const QString& path) { return watchedWhole(path); })
            && volume()->diskOpQueue()->operationCount() == 0;
    }, kDeadlineMs));
    for (const QString& path : libraries)
        ASSERT_EQ(sizeOf(path, GeneratedMediaKind::HQ), 300'000u) << path.toStdString() << ": the watches saw it";

    // A budget of a few nanoseconds a turn: the first look of each part
    // spends it, and pays back its cost over the year the turn stands for.
    auto clock = std::chrono::steady_clock::now();
    UnwatchedRota rota(1e-9, [&clock] { return clock; });
    clock += std::chrono::days(365);
    rota.takeTurns({ volume() });
    ASSERT_TRUE(waitUntil([&] { return !rota.looking(); }, kDeadlineMs));
    volume()->diskOpQueue()->waitUntilAllOperationsAreFinished();
    for (const QString& path : libraries) {
        EXPECT_TRUE(waitUntil([&] { return sizeOf(path, GeneratedMediaKind::HQ) == 308'192; }, kDeadlineMs))
            << path.toStdString() << " shows " << sizeOf(path, GeneratedMediaKind::HQ);
    }
}

} // namespace
} // namespace qy
