#include "catalogue/bundle_arrivals.h"

#include "catalogue/catalogue.h"
#include "fixtures/library_fixture.h"
#include "logging/lg_log.h"
#include "logging/recording_logger.h"
#include "model/library_instance.h"
#include "platform/operation_queue.h"
#include "support/event_loop.h"
#include "support/fuse_mount.h"
#include "support/inotify_instances.h"
#include "support/own_namespace_child.h"
#include "support/run_tool.h"
#include "support/scratch_mount.h"
#include "support/watch_hog.h"
#include "volumes/source_instance.h"
#include "volumes/unwatched_rota.h"
#include "volumes/volume_instance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cerrno>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy {
namespace {

using test::FuseMount;
using test::LibraryFixture;
using test::runTool;
using test::ScratchMount;
using test::waitUntil;

// A catalogue whose discovery covers one real disk, with libraries made
// elsewhere (a staging folder on another file system) to be copied onto it
// by real processes.
class BundleArrivalsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ScratchMount::available())
            GTEST_SKIP() << "bundles are copied onto real mounts, which needs root";
        if (const QString refused = test::inotifyWatchesRefused(); !refused.isEmpty())
            GTEST_SKIP() << refused.toStdString();
        Catalogue::registerArchiveClasses();
        disk = ScratchMount::ext4("Edit", "Edit", 64);
        ASSERT_TRUE(disk);
        ASSERT_TRUE(staging.isValid());
    }

    void TearDown() override
    {
        if (catalogue)
            catalogue->stopSearch();
        VolumeInstance::setDiscoveryCoverage({});
    }

    // Loads the (empty) catalogue and starts discovery, as the window does.
    void start(const std::function<void(Catalogue&)>& beforeDiscovery = {})
    {
        catalogue = Catalogue::create(data.path());
        VolumeInstance::setDiscoveryCoverage(
            [weak = std::weak_ptr<Catalogue>(catalogue)](const QString& mountPoint) {
                const auto self = weak.lock();
                return self && self->searchCovers(mountPoint);
            });
        catalogue->observeVolumes();
        const QString crawled = crawledMount.isEmpty() ? disk->mountPoint() : crawledMount;
        catalogue->setSearchScope([crawled](const QString& mountPoint) { return mountPoint == crawled; });
        ASSERT_TRUE(catalogue->loadLibraries());
        catalogue->resumeDiskQueues();
        if (beforeDiscovery)
            beforeDiscovery(*catalogue);
        catalogue->initiateSearch();
    }

    // A library in the staging folder: one event with optimized media of the
    // given size and a render file.
    QString stagedLibrary(
        const QString& folder, const QString& name, const QString& libraryID, uint64_t optimized)
    {
        const QString parent = staging.filePath(folder);
        QDir().mkpath(parent);
        LibraryFixture library(parent, name, libraryID);
        auto event = library.addEvent(QStringLiteral("Day 1"));
        event.addOptimizedMedia(QStringLiteral("A001.mov"), optimized);
        event.addRenderFile(100'000);
        return library.path();
    }

    std::shared_ptr<LibraryInstance> itemAt(const QString& pathFromMountPoint) const
    {
        for (const auto& volume : catalogue->volumes()) {
            if (auto item = volume->rootItemWithPath(pathFromMountPoint))
                return std::dynamic_pointer_cast<LibraryInstance>(item);
        }
        return nullptr;
    }

    // The library is catalogued, present, with its event measured.
    bool cataloguedWithSizes(const QString& pathFromMountPoint, uint64_t optimized) const
    {
        const auto library = itemAt(pathFromMountPoint);
        return library && !library->missing() && library->size(GeneratedMediaKind::HQ) == optimized
            && library->size(GeneratedMediaKind::Render) >= 100'000;
    }

    bool watches(const QString& relativeFolder) const
    {
        const BundleArrivals* arrivals = catalogue->bundleArrivals();
        return arrivals && arrivals->watchedFolders().contains(disk->filePath(relativeFolder));
    }

    // The disk crawled when not the scratch disk's.
    QString crawledMount;
    QTemporaryDir data;
    QTemporaryDir staging;
    std::unique_ptr<ScratchMount> disk;
    std::shared_ptr<Catalogue> catalogue;
};

// A library copied beside catalogued ones is catalogued with its sizes within
// seconds, long before the next crawl.
TEST_F(BundleArrivalsTest, ALibraryCopiedBesideCataloguedOnesIsCatalogued)
{
    const QString clients = disk->filePath(QStringLiteral("Clients"));
    QDir().mkpath(clients);
    LibraryFixture harbour(
        clients, QStringLiteral("Harbour"), QStringLiteral("9B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B01"));
    harbour.addEvent(QStringLiteral("Lighthouse")).addOptimizedMedia(QStringLiteral("A.mov"), 300'000);
    const QString copied = stagedLibrary(QStringLiteral("Backup"), QStringLiteral("Quay"),
        QStringLiteral("9B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B02"), 500'000);

    start();
    ASSERT_TRUE(waitUntil(
        [&] { return itemAt(QStringLiteral("/Clients/Harbour.fcpbundle")) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return watches(QStringLiteral("Clients")); }));

    ASSERT_EQ(runTool(QStringLiteral("cp"), { QStringLiteral("-a"), copied, clients }), 0);
    EXPECT_TRUE(
        waitUntil([&] { return cataloguedWithSizes(QStringLiteral("/Clients/Quay.fcpbundle"), 500'000); }));
    EXPECT_EQ(itemAt(QStringLiteral("/Clients/Quay.fcpbundle"))->libraryID(),
        QStringLiteral("9B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B02"));
}

// In a source's folder tree, on a disk whose whole-disk source the user
// removed: a library copied into a folder of the tree, and a folder holding a
// library copied into it, are catalogued in that source.
TEST_F(BundleArrivalsTest, BundlesCopiedIntoASourcesFolderTreeAreCatalogued)
{
    QDir().mkpath(disk->filePath(QStringLiteral("Projects/2024/Spring")));
    const QString single = stagedLibrary(QStringLiteral("One"), QStringLiteral("Ferry"),
        QStringLiteral("9B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B11"), 200'000);
    stagedLibrary(QStringLiteral("Client B"), QStringLiteral("Regatta"),
        QStringLiteral("9B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B12"), 700'000);

    std::shared_ptr<SourceInstance> projects;
    start([&](Catalogue& catalogue) {
        const auto volume = catalogue.createOrReturnVolumeForPath(disk->mountPoint());
        ASSERT_TRUE(volume);
        volume->setRootSourceRemoved(true);
        projects = SourceInstance::create(volume, QStringLiteral("/Projects/"));
        volume->addSource(projects);
    });
    ASSERT_TRUE(waitUntil([&] { return watches(QStringLiteral("Projects/2024/Spring")); }));

    struct Case {
        QString from;
        QString into;
        QString expected; // path from the mount point
        uint64_t optimized;
    };
    const Case cases[] = {
        { single, QStringLiteral("Projects/2024/Spring"),
            QStringLiteral("/Projects/2024/Spring/Ferry.fcpbundle"), 200'000 },
        { staging.filePath(QStringLiteral("Client B")), QStringLiteral("Projects/2024"),
            QStringLiteral("/Projects/2024/Client B/Regatta.fcpbundle"), 700'000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        ASSERT_EQ(runTool(QStringLiteral("cp"), { QStringLiteral("-a"), c.from, disk->filePath(c.into) }), 0);
        EXPECT_TRUE(waitUntil([&] { return cataloguedWithSizes(c.expected, c.optimized); }));
        projects->refreshRootItemsForThisSource();
        EXPECT_TRUE(projects->containsRootItem(itemAt(c.expected)));
    }
    const auto volume = projects->volume();
    for (const auto& source : volume->sources())
        EXPECT_FALSE(std::dynamic_pointer_cast<SourceInstance>(source)->mountPointIsRoot())
            << "the removed whole-disk source stays removed";
}

// A source of more folders than a tree's watches (an archive of camera
// cards): a library copied into one of its folders past its watches (looked
// at by their dates), into a folder made after the start and into one
// renamed after it (the tree's watches all taken), and into one of its first
// folders (watched) is catalogued within a minute of the copy's end, long
// before the crawl.
TEST_F(BundleArrivalsTest, LibrariesCopiedAnywhereInASourceOfManyFoldersAreCatalogued)
{
    constexpr int kProjects = 50;
    constexpr int kCards = 49; // 2,500 folders with the projects'
    for (int project = 0; project < kProjects; ++project) {
        for (int card = 0; card < kCards; ++card)
            ASSERT_TRUE(QDir().mkpath(disk->filePath(QStringLiteral("Archive/Project %1/Card %2").arg(project).arg(card))));
    }
    // The archive's library makes the disk known, its whole tree the disk's source.
    LibraryFixture harbour(disk->filePath(QStringLiteral("Archive")), QStringLiteral("Harbour"),
        QStringLiteral("9B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0C01"));
    harbour.addEvent(QStringLiteral("Lighthouse")).addOptimizedMedia(QStringLiteral("A.mov"), 300'000);
    start();
    ASSERT_TRUE(waitUntil([&] {
        const BundleArrivals* arrivals = catalogue->bundleArrivals();
        return itemAt(QStringLiteral("/Archive/Harbour.fcpbundle")) && arrivals
            && arrivals->watchedFolders().size() + arrivals->unheardFolders().size() > kProjects * (kCards + 1);
    }));
    const BundleArrivals& arrivals = *catalogue->bundleArrivals();
    // The disk's root and the first folders of its tree ("lost+found" and
    // "Archive" among them) are watched, the others looked at by their dates.
    constexpr int kFolders = kProjects * (kCards + 1) + 2;
    EXPECT_EQ(arrivals.watchedFolders().size(), BundleArrivals::FoldersPerTree + 1);
    EXPECT_EQ(arrivals.unheardFolders().size(), kFolders - BundleArrivals::FoldersPerTree);
    const QStringList dated = arrivals.unheardFolders().folders();
    ASSERT_FALSE(dated.isEmpty());
    const QString first = arrivals.watchedFolders().filter(QStringLiteral("/Card ")).first();
    const QString pastWatches = dated.last(); // the last to be looked at in a round
    ASSERT_FALSE(arrivals.watchedFolders().contains(pastWatches));
    const QString renamedFrom = dated.first();

    struct Case {
        QString what;
        QString into; // full path
        std::function<void()> before;
    };
    const QString made = disk->filePath(QStringLiteral("Archive/Project 7/Card 99/Day 2"));
    const QString renamed = renamedFrom + QStringLiteral(" (checked)");
    const Case cases[] = {
        { QStringLiteral("past the watches"), pastWatches, {} },
        { QStringLiteral("made after the start"), made,
            [&] { ASSERT_EQ(runTool(QStringLiteral("mkdir"), { QStringLiteral("-p"), made }), 0); } },
        { QStringLiteral("renamed after the start"), renamed,
            [&] { ASSERT_EQ(runTool(QStringLiteral("mv"), { renamedFrom, renamed }), 0); } },
        { QStringLiteral("watched"), first, {} },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what.toStdString());
        if (c.before)
            c.before();
        const QString name = QStringLiteral("Card%1").arg(++n);
        const uint64_t optimized = 100'000 * uint64_t(n);
        const QString staged = stagedLibrary(name, name, QStringLiteral("9B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0C2%1").arg(n), optimized);
        ASSERT_EQ(runTool(QStringLiteral("cp"), { QStringLiteral("-a"), staged, c.into }), 0);
        const QString expected = c.into.mid(disk->mountPoint().size()) + QLatin1Char('/') + name + QStringLiteral(".fcpbundle");
        EXPECT_TRUE(waitUntil([&] { return cataloguedWithSizes(expected, optimized); }, test::patience(60'000)))
            << expected.toStdString();
    }
    // The renamed folder was let go under its former name, and is followed
    // under its new one (watched now that it holds a catalogued library).
    EXPECT_FALSE(arrivals.unheardFolders().contains(renamedFrom) || arrivals.watchedFolders().contains(renamedFrom));
    EXPECT_TRUE(arrivals.watchedFolders().contains(renamed));
}

// A share another machine writes, as a bindfs mount whose folder is written
// past the mount (the mount keeping file facts for a second): a library
// written there beside the share's catalogued one, its folder and event
// first and the rest later, as a slow copy from elsewhere writes it, is
// catalogued whole within a minute of the copy's end, though no watch hears
// it.
TEST_F(BundleArrivalsTest, ALibraryWrittenOntoAShareFromElsewhereIsCatalogued)
{
    if (!FuseMount::available())
        GTEST_SKIP() << "the share is a FUSE mount made by bindfs";
    const QString backing = disk->filePath(QStringLiteral("Share"));
    LibraryFixture harbour(backing + QStringLiteral("/Clients"), QStringLiteral("Harbour"),
        QStringLiteral("9B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0C11"));
    harbour.addEvent(QStringLiteral("Lighthouse")).addOptimizedMedia(QStringLiteral("A.mov"), 300'000);
    const QString staged = stagedLibrary(QStringLiteral("Elsewhere"), QStringLiteral("Tide"),
        QStringLiteral("9B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0C12"), 600'000);
    const FuseMount share(backing, true);
    ASSERT_TRUE(share.mounted());
    crawledMount = share.path();

    start();
    ASSERT_TRUE(waitUntil([&] {
        const auto library = itemAt(QStringLiteral("/Clients/Harbour.fcpbundle"));
        return library && catalogue->bundleArrivals()->watchedFolders().contains(share.filePath(QStringLiteral("Clients")));
    }));
    EXPECT_TRUE(std::dynamic_pointer_cast<VolumeInstance>(itemAt(QStringLiteral("/Clients/Harbour.fcpbundle"))->volume())
                    ->writtenElsewhere());
    const BundleArrivals& arrivals = *catalogue->bundleArrivals();

    // From elsewhere: its folder and event first.
    const QString behind = backing + QStringLiteral("/Clients/Tide.fcpbundle");
    ASSERT_EQ(runTool(QStringLiteral("mkdir"), { behind }), 0);
    ASSERT_EQ(runTool(QStringLiteral("cp"), { QStringLiteral("-a"), staged + QStringLiteral("/Day 1"), behind }), 0);
    const QString bundle = share.filePath(QStringLiteral("Clients/Tide.fcpbundle"));
    ASSERT_TRUE(waitUntil([&] { return arrivals.looksAt(bundle) >= 1; }, test::patience(60'000)));
    EXPECT_FALSE(itemAt(QStringLiteral("/Clients/Tide.fcpbundle")));

    // The rest, its settings with it.
    ASSERT_EQ(runTool(QStringLiteral("cp"), { QStringLiteral("-a"), staged + QStringLiteral("/."), behind }), 0);
    EXPECT_TRUE(waitUntil([&] { return cataloguedWithSizes(QStringLiteral("/Clients/Tide.fcpbundle"), 600'000); },
        test::patience(60'000)));
}

// A copy that makes the bundle's folder first and fills it over several
// steps: looked at as it settles after each step, never catalogued while it
// lacks its settings, catalogued right once they came.
TEST_F(BundleArrivalsTest, ABundleWrittenInStepsIsCataloguedOnlyOnceComplete)
{
    const QString clients = disk->filePath(QStringLiteral("Clients"));
    QDir().mkpath(clients);
    LibraryFixture harbour(
        clients, QStringLiteral("Harbour"), QStringLiteral("9B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B21"));
    harbour.addEvent(QStringLiteral("Lighthouse")).addRenderFile(10'000);
    const QString staged = stagedLibrary(QStringLiteral("Slow"), QStringLiteral("Tide"),
        QStringLiteral("9B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B22"), 400'000);

    start();
    ASSERT_TRUE(waitUntil(
        [&] { return itemAt(QStringLiteral("/Clients/Harbour.fcpbundle")) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return watches(QStringLiteral("Clients")); }));
    const BundleArrivals& arrivals = *catalogue->bundleArrivals();
    const QString bundle = disk->filePath(QStringLiteral("Clients/Tide.fcpbundle"));
    const QString relative = QStringLiteral("/Clients/Tide.fcpbundle");

    // The folder alone, then the event with its media: each step settles and
    // is looked at, and nothing is catalogued.
    ASSERT_EQ(runTool(QStringLiteral("mkdir"), { bundle }), 0);
    ASSERT_TRUE(waitUntil([&] { return arrivals.looksAt(bundle) >= 1; }));
    EXPECT_FALSE(itemAt(relative));
    ASSERT_EQ(
        runTool(QStringLiteral("cp"), { QStringLiteral("-a"), staged + QStringLiteral("/Day 1"), bundle }),
        0);
    ASSERT_TRUE(waitUntil([&] { return arrivals.looksAt(bundle) >= 2; }));
    EXPECT_FALSE(itemAt(relative));

    // The rest, its settings with it.
    ASSERT_EQ(
        runTool(QStringLiteral("cp"), { QStringLiteral("-a"), staged + QStringLiteral("/."), bundle }), 0);
    ASSERT_TRUE(waitUntil([&] { return cataloguedWithSizes(relative, 400'000); }));
    const auto library = itemAt(relative);
    EXPECT_EQ(library->libraryID(), QStringLiteral("9B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B22"));
    EXPECT_EQ(library->events().size(), 1u);
    EXPECT_TRUE(arrivals.settlingBundles().isEmpty());
}

// The logical size of what a bundle holds: its files, its links counted as
// themselves.
uint64_t sizeOnDisk(const QString& bundle)
{
    uint64_t size = 0;
    QDirIterator it(bundle, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry = it.nextFileInfo();
        struct stat st;
        if (::lstat(QFile::encodeName(entry.filePath()).constData(), &st) == 0 && !S_ISDIR(st.st_mode))
            size += uint64_t(st.st_size);
    }
    return size;
}

// A copy made file by file as a slow copier makes it: every folder first,
// then the bundle's own files, then each event's files.
class SlowCopy {
public:
    SlowCopy(const QString& from, const QString& to) : m_from(from), m_to(to)
    {
        QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        QStringList eventFiles;
        while (it.hasNext()) {
            const QFileInfo entry = it.nextFileInfo();
            const QString relative = QDir(from).relativeFilePath(entry.filePath());
            if (entry.isDir() && !entry.isSymLink())
                m_folders.append(relative);
            else
                (relative.contains(QLatin1Char('/')) ? eventFiles : m_ownFiles).append(relative);
        }
        m_folders.sort();
        eventFiles.sort();
        m_eventFiles = eventFiles;
    }

    void makeFolders() const
    {
        for (const QString& folder : m_folders)
            ASSERT_TRUE(QDir().mkpath(QDir(m_to).filePath(folder)));
    }
    const QStringList& ownFiles() const { return m_ownFiles; }
    const QStringList& eventFiles() const { return m_eventFiles; }

    void copy(const QString& relative) const
    {
        const QByteArray from = QFile::encodeName(QDir(m_from).filePath(relative));
        const QByteArray to = QFile::encodeName(QDir(m_to).filePath(relative));
        char target[4096];
        if (const ssize_t length = ::readlink(from.constData(), target, sizeof target - 1); length >= 0) {
            target[length] = 0;
            ASSERT_EQ(::symlink(target, to.constData()), 0);
            return;
        }
        QFile source(QString::fromLocal8Bit(from));
        QFile copied(QString::fromLocal8Bit(to));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly) && copied.open(QIODevice::WriteOnly));
        ASSERT_EQ(copied.write(source.readAll()), source.size());
    }

private:
    QString m_from;
    QString m_to;
    QStringList m_folders;
    QStringList m_ownFiles;
    QStringList m_eventFiles;
};

// Lets the event loop run for a while: the pace of a slow copy.
void pause(int ms)
{
    QDeadlineTimer until(ms);
    while (!until.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A library copied file by file with a second's pause between files, beside
// a library that keeps changing on the same disk; the copy also stalls once
// its settings are in, until the library is catalogued. What was catalogued
// early follows every file that comes after: the catalogue ends with every
// event and the size the disk holds.
TEST_F(BundleArrivalsTest, ALibraryCopiedSlowlyBesideChangingOnesEndsWhole)
{
    const QString clients = disk->filePath(QStringLiteral("Clients"));
    QDir().mkpath(clients);
    LibraryFixture harbour(
        clients, QStringLiteral("Harbour"), QStringLiteral("9B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B41"));
    const QString churned = harbour.addEvent(QStringLiteral("Lighthouse")).addOptimizedMedia(QStringLiteral("A.mov"), 1000);
    const QString staged = staging.filePath(QStringLiteral("Slow"));
    QDir().mkpath(staged);
    LibraryFixture tide(staged, QStringLiteral("Tide"), QStringLiteral("9B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B42"));
    constexpr int kEvents = 3;
    for (int e = 1; e <= kEvents; ++e) {
        auto event = tide.addEvent(QStringLiteral("Day %1").arg(e));
        event.addOptimizedMedia(QStringLiteral("A00%1.mov").arg(e), 200'000);
        event.addRenderFile(50'000);
    }

    start();
    ASSERT_TRUE(waitUntil(
        [&] { return itemAt(QStringLiteral("/Clients/Harbour.fcpbundle")) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return watches(QStringLiteral("Clients")); }));

    // Harbour's optimized file is rewritten, and grows, every 100 ms.
    QTimer churn;
    int round = 0;
    QObject::connect(&churn, &QTimer::timeout, [&] {
        QFile file(churned);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(1000 + 10 * ++round, 'x'));
    });
    churn.start(100);

    const QString bundle = disk->filePath(QStringLiteral("Clients/Tide.fcpbundle"));
    const QString relative = QStringLiteral("/Clients/Tide.fcpbundle");
    const SlowCopy copy(tide.path(), bundle);
    copy.makeFolders();
    for (const QString& file : copy.ownFiles()) {
        pause(1000);
        copy.copy(file);
    }
    ASSERT_TRUE(waitUntil([&] { return itemAt(relative) != nullptr; }));
    for (const QString& file : copy.eventFiles()) {
        pause(1000);
        copy.copy(file);
    }

    const auto whole = [&] {
        const auto library = itemAt(relative);
        return library && library->events().size() == kEvents
            && library->size(GeneratedMediaKind::HQ) == kEvents * 200'000
            && library->size(GeneratedMediaKind::Render) >= kEvents * 50'000
            && library->totalSize() == sizeOnDisk(bundle);
    };
    EXPECT_TRUE(waitUntil(whole));
    const auto library = itemAt(relative);
    ASSERT_TRUE(library);
    EXPECT_EQ(library->events().size(), size_t(kEvents));
    EXPECT_EQ(library->size(GeneratedMediaKind::HQ), kEvents * 200'000u);
    EXPECT_GE(library->size(GeneratedMediaKind::Render), kEvents * 50'000u);
    EXPECT_EQ(library->totalSize(), sizeOnDisk(bundle));
    churn.stop();
}

constexpr const char* kChildDiskVariable = "QY_ARRIVALS_CHILD_DISK";

// Run by BundleArrivalsTest in a child process in a user namespace of its
// own, over the disk it mounted: there the limit of inotify watches is the
// child's own to lower. The user's other applications hold every watch that
// Quillory did not take when a library is copied in, slowly, its settings
// last: it is looked at until it is complete, then catalogued whole.
TEST(BundleArrivalsChild, DISABLED_ALibraryCopiedSlowlyWithNoWatchLeft)
{
    const QString disk = qEnvironmentVariable(kChildDiskVariable);
    ASSERT_FALSE(disk.isEmpty());
    constexpr int kLimit = 400;
    {
        QFile limit(QStringLiteral("/proc/sys/user/max_inotify_watches"));
        ASSERT_TRUE(limit.open(QIODevice::WriteOnly) && limit.write(QByteArray::number(kLimit)) > 0);
    }
    const auto logger = std::make_shared<test::RecordingLogger>();
    LGLog::addLogger(logger);
    const auto removeLogger = qScopeGuard([&] { LGLog::removeLogger(logger); });
    Catalogue::registerArchiveClasses();
    const QString clients = disk + QStringLiteral("/Clients");
    LibraryFixture harbour(clients, QStringLiteral("Harbour"), QStringLiteral("9B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B51"));
    harbour.addEvent(QStringLiteral("Lighthouse")).addOptimizedMedia(QStringLiteral("A.mov"), 1000);
    QTemporaryDir staging;
    ASSERT_TRUE(staging.isValid());
    LibraryFixture tide(staging.path(), QStringLiteral("Tide"), QStringLiteral("9B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B52"));
    constexpr int kEvents = 2;
    for (int e = 1; e <= kEvents; ++e) {
        auto event = tide.addEvent(QStringLiteral("Day %1").arg(e));
        event.addOptimizedMedia(QStringLiteral("A00%1.mov").arg(e), 200'000);
        event.addRenderFile(50'000);
    }

    QTemporaryDir data;
    const auto catalogue = Catalogue::create(data.path());
    const auto stopSearch = qScopeGuard([&] { catalogue->stopSearch(); });
    catalogue->observeVolumes();
    catalogue->setSearchScope([disk](const QString& mountPoint) { return mountPoint == disk; });
    ASSERT_TRUE(catalogue->loadLibraries());
    catalogue->resumeDiskQueues();
    catalogue->initiateSearch();
    const auto itemAt = [&](const QString& pathFromMountPoint) -> std::shared_ptr<LibraryInstance> {
        for (const auto& volume : catalogue->volumes()) {
            if (auto item = volume->rootItemWithPath(pathFromMountPoint))
                return std::dynamic_pointer_cast<LibraryInstance>(item);
        }
        return nullptr;
    };
    ASSERT_TRUE(waitUntil([&] {
        const auto library = itemAt(QStringLiteral("/Clients/Harbour.fcpbundle"));
        const auto volume = library ? std::dynamic_pointer_cast<VolumeInstance>(library->volume()) : nullptr;
        return volume && volume->watchesWhole(library->fullPath()) && volume->diskOpQueue()->operationCount() == 0
            && catalogue->bundleArrivals() && catalogue->bundleArrivals()->watchedFolders().contains(clients);
    }));

    // Another application takes every watch left.
    QTemporaryDir elsewhere;
    const int instance = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(instance, 0);
    const auto closeInstance = qScopeGuard([&] { ::close(instance); });
    int taken = 0;
    for (;; ++taken) {
        const QString folder = elsewhere.filePath(QString::number(taken));
        ASSERT_TRUE(QDir().mkpath(folder));
        if (inotify_add_watch(instance, QFile::encodeName(folder).constData(), IN_CREATE) < 0) {
            ASSERT_EQ(errno, ENOSPC);
            break;
        }
        ASSERT_LT(taken, kLimit);
    }

    const QString bundle = clients + QStringLiteral("/Tide.fcpbundle");
    const SlowCopy copy(tide.path(), bundle);
    copy.makeFolders();
    for (const QStringList& files : { copy.eventFiles(), copy.ownFiles() }) {
        for (const QString& file : files) {
            pause(1000);
            copy.copy(file);
        }
    }
    const auto whole = [&] {
        const auto library = itemAt(QStringLiteral("/Clients/Tide.fcpbundle"));
        return library && library->events().size() == kEvents && library->size(GeneratedMediaKind::HQ) == kEvents * 200'000
            && library->totalSize() == sizeOnDisk(bundle);
    };
    EXPECT_TRUE(waitUntil(whole));
    LGLog::flushLog();
    EXPECT_EQ(logger->texts().filter(QStringLiteral("is followed without a watch")).size(), 1)
        << logger->texts().join(u'\n').toStdString();
}

// Run by BundleArrivalsTest in a child process in a user namespace of its
// own, over the disk it mounted. Another process of the same user holds all
// but a few of the user's inotify watches from before the start, so that the
// folder holding the catalogued library gets none: a library copied in at
// once and one copied file by file are catalogued whole all the same. Then
// the other process ends: the watches are taken up again, and a library
// copied in after that is catalogued too.
TEST(BundleArrivalsChild, DISABLED_LibrariesCopiedInWhileAnotherProcessHoldsTheWatches)
{
    const QString disk = qEnvironmentVariable(kChildDiskVariable);
    ASSERT_FALSE(disk.isEmpty());
    {
        // Few enough for the other process to take them quickly.
        QFile limit(QStringLiteral("/proc/sys/user/max_inotify_watches"));
        ASSERT_TRUE(limit.open(QIODevice::WriteOnly) && limit.write("1000") > 0);
    }
    const auto logger = std::make_shared<test::RecordingLogger>();
    LGLog::addLogger(logger);
    const auto removeLogger = qScopeGuard([&] { LGLog::removeLogger(logger); });
    Catalogue::registerArchiveClasses();
    const QString clients = disk + QStringLiteral("/Clients");
    LibraryFixture harbour(
        clients, QStringLiteral("Harbour"), QStringLiteral("9B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B61"));
    for (int e = 1; e <= 2; ++e)
        harbour.addEvent(QStringLiteral("Day %1").arg(e)).addOptimizedMedia(QStringLiteral("A.mov"), 1000);
    QTemporaryDir staging;
    ASSERT_TRUE(staging.isValid());
    constexpr int kEvents = 3;
    const auto staged = [&](const QString& name, int number) {
        LibraryFixture library(
            staging.path(), name, QStringLiteral("9B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B7%1").arg(number));
        for (int e = 1; e <= kEvents; ++e) {
            auto event = library.addEvent(QStringLiteral("Day %1").arg(e));
            event.addOptimizedMedia(QStringLiteral("A00%1.mov").arg(e), 200'000);
            event.addRenderFile(50'000);
        }
        return library.path();
    };
    const QString tide = staged(QStringLiteral("Tide"), 1);
    const QString reef = staged(QStringLiteral("Reef"), 2);
    const QString shore = staged(QStringLiteral("Shore"), 3);

    // The library is catalogued in a first session, with every watch it wants.
    QTemporaryDir data;
    std::shared_ptr<Catalogue> catalogue;
    const auto open = [&] {
        catalogue = Catalogue::create(data.path());
        catalogue->observeVolumes();
        catalogue->setSearchScope([disk](const QString& mountPoint) { return mountPoint == disk; });
        ASSERT_TRUE(catalogue->loadLibraries());
        catalogue->resumeDiskQueues();
        catalogue->initiateSearch();
    };
    const auto stopSearch = qScopeGuard([&] {
        if (catalogue)
            catalogue->stopSearch();
    });
    const auto itemAt = [&](const QString& name) -> std::shared_ptr<LibraryInstance> {
        for (const auto& volume : catalogue->volumes()) {
            if (auto item = volume->rootItemWithPath(QStringLiteral("/Clients/") + name))
                return std::dynamic_pointer_cast<LibraryInstance>(item);
        }
        return nullptr;
    };
    const auto whole = [&](const QString& name) {
        const auto library = itemAt(name);
        return library && library->events().size() == kEvents
            && library->size(GeneratedMediaKind::HQ) == kEvents * 200'000
            && library->totalSize() == sizeOnDisk(clients + u'/' + name);
    };
    const auto watchedWhole = [&](const QString& name) {
        const auto library = itemAt(name);
        const auto volume = library ? std::dynamic_pointer_cast<VolumeInstance>(library->volume()) : nullptr;
        return volume && volume->watchesWhole(library->fullPath());
    };
    const auto harbourReady = [&] {
        const auto library = itemAt(QStringLiteral("Harbour.fcpbundle"));
        const auto volume = library ? std::dynamic_pointer_cast<VolumeInstance>(library->volume()) : nullptr;
        return volume && library->size(GeneratedMediaKind::HQ) == 2000
            && volume->diskOpQueue()->operationCount() == 0 && catalogue->bundleArrivals()
            && catalogue->bundleArrivals()->watchedFolders().contains(clients);
    };
    open();
    ASSERT_TRUE(
        waitUntil([&] { return harbourReady() && watchedWhole(QStringLiteral("Harbour.fcpbundle")); }));
    catalogue->stopSearch();
    ASSERT_TRUE(catalogue->saveLibrariesImmediately());
    const std::weak_ptr<Catalogue> closed = catalogue;
    catalogue.reset();
    ASSERT_TRUE(waitUntil([&] { return closed.expired(); }));

    // Another process of the user's takes all but a few watches; the next
    // session starts.
    QTemporaryDir elsewhere;
    test::WatchHog other(elsewhere.path(), 8);
    ASSERT_GT(other.held(), 0) << "the other process could not take the watches";
    open();
    ASSERT_TRUE(waitUntil(harbourReady));
    EXPECT_FALSE(watchedWhole(QStringLiteral("Harbour.fcpbundle")));
    EXPECT_TRUE(catalogue->bundleArrivals()->unwatchedFolders().contains(clients));
    // The libraries are copied in a while after the start, once what the
    // start looked at is over.
    pause(2 * BundleArrivals::UnwatchedFolderMs);

    // At once.
    ASSERT_EQ(runTool(QStringLiteral("cp"), { QStringLiteral("-a"), tide, clients }), 0);
    EXPECT_TRUE(waitUntil([&] { return whole(QStringLiteral("Tide.fcpbundle")); }));

    // File by file, its settings first, the copy stalling until it is
    // catalogued, then its events a second apart.
    const QString reefBundle = clients + QStringLiteral("/Reef.fcpbundle");
    const SlowCopy copy(reef, reefBundle);
    copy.makeFolders();
    for (const QString& file : copy.ownFiles())
        copy.copy(file);
    ASSERT_TRUE(waitUntil([&] { return itemAt(QStringLiteral("Reef.fcpbundle")) != nullptr; }));
    for (const QString& file : copy.eventFiles()) {
        pause(1000);
        copy.copy(file);
    }
    EXPECT_TRUE(waitUntil([&] { return whole(QStringLiteral("Reef.fcpbundle")); }));

    // The other process ends. The periodic refresh's turns (taken more often
    // here than the window does) give the libraries their watches back.
    const int held = test::inotifyWatches();
    other.end();
    UnwatchedRota rota;
    QTimer turns;
    QObject::connect(&turns, &QTimer::timeout, [&] { rota.takeTurns(catalogue->volumes()); });
    turns.start(1000);
    EXPECT_TRUE(waitUntil([&] {
        return watchedWhole(QStringLiteral("Harbour.fcpbundle"))
            && watchedWhole(QStringLiteral("Tide.fcpbundle"))
            && watchedWhole(QStringLiteral("Reef.fcpbundle"))
            && catalogue->bundleArrivals()->unwatchedFolders().isEmpty();
    }));
    EXPECT_GT(test::inotifyWatches(), held);
    ASSERT_EQ(runTool(QStringLiteral("cp"), { QStringLiteral("-a"), shore, clients }), 0);
    EXPECT_TRUE(waitUntil([&] { return whole(QStringLiteral("Shore.fcpbundle")); }));
    turns.stop();
    LGLog::flushLog();
    EXPECT_EQ(logger->texts().filter(QStringLiteral("no inotify watch is left for these folders")).size(), 1)
        << logger->texts().join(u'\n').toStdString();
}

// Runs the child test named (BundleArrivalsChild.DISABLED_<name>) in a child
// process in a user namespace of its own, over a scratch disk.
void runInOwnUserNamespace(const QString& name)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the disk is a real mount, which needs root";
    const auto disk = ScratchMount::tmpfs(QStringLiteral("Arrivals"), false, 16);
    ASSERT_TRUE(disk);
    QProcessEnvironment variables;
    variables.insert(QString::fromLatin1(kChildDiskVariable), disk->mountPoint());
    test::runChildInOwnUserNamespace(QStringLiteral("BundleArrivalsChild.DISABLED_") + name, variables, 3 * test::DeadlineMs);
}

TEST(BundleArrivalsNoWatchLeftTest, ALibraryCopiedSlowlyWhenNoWatchIsLeftIsCataloguedOnceComplete)
{
    runInOwnUserNamespace(QStringLiteral("ALibraryCopiedSlowlyWithNoWatchLeft"));
}

TEST(BundleArrivalsNoWatchLeftTest,
    LibrariesCopiedInWhileAnotherProcessHoldsTheWatchesAreCataloguedAndTheWatchesTakenBack)
{
    runInOwnUserNamespace(QStringLiteral("LibrariesCopiedInWhileAnotherProcessHoldsTheWatches"));
}

// A catalogued library renamed in its folder is followed by its own item, not
// catalogued a second time under its new name.
TEST_F(BundleArrivalsTest, ARenamedLibraryIsNotCataloguedTwice)
{
    const QString clients = disk->filePath(QStringLiteral("Clients"));
    QDir().mkpath(clients);
    LibraryFixture harbour(
        clients, QStringLiteral("Harbour"), QStringLiteral("9B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B31"));
    harbour.addEvent(QStringLiteral("Lighthouse")).addOptimizedMedia(QStringLiteral("A.mov"), 300'000);

    start();
    ASSERT_TRUE(waitUntil(
        [&] { return itemAt(QStringLiteral("/Clients/Harbour.fcpbundle")) != nullptr; }));
    const auto library = itemAt(QStringLiteral("/Clients/Harbour.fcpbundle"));
    ASSERT_TRUE(
        waitUntil([&] { return watches(QStringLiteral("Clients")) && library->fileSystemFileNumber() != 0; }));

    ASSERT_EQ(runTool(QStringLiteral("mv"),
                  { harbour.path(), disk->filePath(QStringLiteral("Clients/Harbour 2024.fcpbundle")) }),
        0);
    ASSERT_TRUE(waitUntil(
        [&] { return library->pathFromMountPoint() == QStringLiteral("/Clients/Harbour 2024.fcpbundle"); }));
    const BundleArrivals& arrivals = *catalogue->bundleArrivals();
    ASSERT_TRUE(waitUntil([&] { return arrivals.settlingBundles().isEmpty(); }));
    // Bundles are catalogued in the order they were handed over: once one
    // copied in afterwards is catalogued, a second item for the renamed one
    // would be there too.
    const QString copied = stagedLibrary(QStringLiteral("Backup"), QStringLiteral("Quay"),
        QStringLiteral("9B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B32"), 500'000);
    ASSERT_EQ(runTool(QStringLiteral("cp"), { QStringLiteral("-a"), copied, clients }), 0);
    ASSERT_TRUE(
        waitUntil([&] { return itemAt(QStringLiteral("/Clients/Quay.fcpbundle")) != nullptr; }));
    size_t items = 0;
    for (const auto& volume : catalogue->volumes())
        items += volume->rootItems().size();
    EXPECT_EQ(items, 2u);
}

} // namespace
} // namespace qy
