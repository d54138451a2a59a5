#include "fixtures/fake_volume.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "fixtures/notification_recorder.h"
#include "support/folder_watch.h"
#include "model/event_instance.h"
#include "model/event_project_list.h"
#include "model/event_scanner.h"
#include "model/library_instance.h"
#include "model/model_notifications.h"
#include "model/project_instance.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace qy {
namespace {

using test::FakeVolume;
using test::FixtureFiles;
using test::LibraryFixture;
using K = GeneratedMediaKind;

// Gives the folder the modification date of the given second.
void dateFolder(const QString& path, qint64 seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0) << path.toStdString();
}

// The same for the folder and every folder below it.
void dateFolders(const QString& root, qint64 seconds)
{
    QDirIterator below(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (below.hasNext())
        dateFolder(below.next(), seconds);
    dateFolder(root, seconds);
}

class LibraryContentsTest : public testing::Test {
protected:
    void TearDown() override { EventScanner::setClock(nullptr); }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_volume = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Disk"));
        m_fixture = std::make_unique<LibraryFixture>(m_dir.path(), QStringLiteral("A"));
    }

    std::shared_ptr<LibraryInstance> makeLibrary()
    {
        return LibraryInstance::create(m_fixture->path().mid(m_dir.path().size()), m_volume);
    }

    static std::set<QString> eventNames(const LibraryInstance& library)
    {
        std::set<QString> names;
        for (const auto& event : library.events())
            names.insert(event->pathFromLibrary());
        return names;
    }

    static std::shared_ptr<EventInstance> event(const LibraryInstance& library, const QString& name)
    {
        for (const auto& event : library.events()) {
            if (event->pathFromLibrary() == name)
                return event;
        }
        return nullptr;
    }

    // Gives an event measured sizes as a scan would, with the kinds it can delete.
    static void measure(EventInstance& event, const EventSizes& sizes)
    {
        event.setSizes(sizes);
        for (K kind : kGeneratedMediaKinds)
            event.setCanDelete(kind, event.size(kind) != 0);
    }

    std::shared_ptr<LibraryInstance> reopenAfter(std::shared_ptr<LibraryInstance> library,
                                                 const std::function<void()>& whileClosed);

    QTemporaryDir m_dir;
    std::shared_ptr<FakeVolume> m_volume;
    std::unique_ptr<LibraryFixture> m_fixture;
};

TEST_F(LibraryContentsTest, EventsFollowTheEventFoldersOfTheBundle)
{
    m_fixture->addEvent(QStringLiteral("Day 1")).addProject(QStringLiteral("Cut 1"));
    m_fixture->addEvent(QStringLiteral("Day 2"));
    m_fixture->addEvent(QStringLiteral(".Hidden"));
    FixtureFiles::makeFolder(m_fixture->path() + QStringLiteral("/Motion Templates"));
    test::EventFixture outside(m_dir.path() + QStringLiteral("/Elsewhere/Day 9"));
    FixtureFiles::makeSymlink(outside.path(), m_fixture->path() + QStringLiteral("/Linked"));

    const auto library = makeLibrary();
    EXPECT_EQ(eventNames(*library), (std::set<QString> {QStringLiteral("Day 1"), QStringLiteral("Day 2")}));
    const auto day1 = event(*library, QStringLiteral("Day 1"));
    ASSERT_TRUE(day1);
    EXPECT_EQ(day1->fullPath(), m_fixture->path() + QStringLiteral("/Day 1"));
    EXPECT_EQ(day1->library(), library);

    m_fixture->addEvent(QStringLiteral("Day 3"));
    ASSERT_TRUE(QDir(m_fixture->path() + QStringLiteral("/Day 2")).removeRecursively());
    library->updateEventsList();
    EXPECT_EQ(eventNames(*library), (std::set<QString> {QStringLiteral("Day 1"), QStringLiteral("Day 3")}));
    EXPECT_EQ(event(*library, QStringLiteral("Day 1")), day1); // the same item, not a new one
}

TEST_F(LibraryContentsTest, ConcurrentListingsMakeNoDuplicateEvents)
{
    const auto library = makeLibrary();
    for (int i = 0; i < 30; ++i)
        m_fixture->addEvent(QStringLiteral("Event %1").arg(i));
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&library] { library->updateEventsList(); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(library->events().size(), 30u);
    EXPECT_EQ(eventNames(*library).size(), 30u);
}

TEST_F(LibraryContentsTest, MeasuresTheBundleOutsideItsEventsWithoutFollowingLinks)
{
    test::EventFixture day = m_fixture->addEvent(QStringLiteral("Day 1"));
    const auto library = makeLibrary();
    QDateTime before;
    const uint64_t base = library->librarySizeWithoutEvents(m_fixture->path(), &before);
    EXPECT_GT(base, 0u); // the plists and the ".fcpcache" link itself

    day.addOptimizedMedia(QStringLiteral("clip.mov"), 7000);
    FixtureFiles::writeSparseFile(m_fixture->path() + QStringLiteral("/Motion Templates/Titles/t.moti"), 5000);
    QDateTime after;
    EXPECT_EQ(library->librarySizeWithoutEvents(m_fixture->path(), &after), base + 5000);
    EXPECT_GE(after, before);

    library->measureOutsideEvents();
    library->updateSizes();
    EXPECT_EQ(library->totalSize(), base + 5000 + library->events().at(0)->totalSize());
}

// A refresh finds the events and measures what lies outside them from one
// listing of the bundle: a library of thousands lists each bundle once.
TEST_F(LibraryContentsTest, ARefreshListsTheBundleOnce)
{
    m_fixture->addEvent(QStringLiteral("Day 1"));
    FixtureFiles::writeSparseFile(m_fixture->path() + QStringLiteral("/Motion Templates/Titles/t.moti"), 5000);
    const auto library = makeLibrary();
    const uint64_t outside = library->librarySizeWithoutEvents(m_fixture->path(), nullptr);
    m_fixture->addEvent(QStringLiteral("Day 2"));
    FixtureFiles::writeSparseFile(m_fixture->path() + QStringLiteral("/Motion Templates/Titles/u.moti"), 3000);

    test::FolderWatch watch;
    ASSERT_TRUE(watch.add(m_fixture->path(), IN_OPEN | IN_CLOSE_NOWRITE)); // closes keep inotify from folding two opens into one
    library->reactToOnlineStatus(); // without a disk queue, the refresh runs here
    const QStringList opened = watch.events();
    EXPECT_EQ(opened.count(QStringLiteral("mask %1 on ").arg(IN_OPEN | IN_ISDIR, 0, 16)), 1) << opened.join(", ").toStdString();
    EXPECT_EQ(eventNames(*library), (std::set<QString> { QStringLiteral("Day 1"), QStringLiteral("Day 2") }));
    library->updateSizes();
    uint64_t events = 0;
    for (const auto& event : library->events())
        events += event->totalSize();
    EXPECT_EQ(library->totalSize(), outside + 3000 + events);
}

// Each event folder too: the walk of an event's full scan finds its projects,
// and so does the walk that finds an event unchanged. Known events, whose
// folders are dated and looked at to decide on a full scan, and a new one
// alike.
TEST_F(LibraryContentsTest, ARefreshListsEachEventFolderOnce)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    test::EventFixture unchanged = m_fixture->addEvent(QStringLiteral("Day 0"));
    unchanged.addProject(QStringLiteral("Cut 0"));
    dateFolders(unchanged.path(), now - 86400);
    test::EventFixture changed = m_fixture->addEvent(QStringLiteral("Day 1"));
    changed.addProject(QStringLiteral("Cut 1"));
    const auto library = makeLibrary();
    ASSERT_TRUE(library->lastScan().isValid());
    const auto cut1 = event(*library, QStringLiteral("Day 1"))->projectList().projects().at(0);
    changed.addProject(QStringLiteral("Cut 2"));
    changed.addOptimizedMedia(QStringLiteral("clip.mov"), 7000);
    test::EventFixture added = m_fixture->addEvent(QStringLiteral("Day 2"));
    added.addProject(QStringLiteral("Cut 3"));
    added.addProxyMedia(QStringLiteral("clip.mov"), 3000);
    // Dated after the last scan: a full scan, without a look first.
    dateFolder(changed.path(), now + 86400);
    dateFolder(added.path(), now + 86400);

    // Closes too: they keep inotify from folding two opens into one.
    std::map<QString, test::FolderWatch> watches;
    for (const test::EventFixture* folder : {&unchanged, &changed, &added})
        ASSERT_TRUE(watches[folder->path()].add(folder->path(), IN_OPEN | IN_CLOSE_NOWRITE));
    library->reactToOnlineStatus(); // without a disk queue, the refresh and the scans run here
    for (auto& [path, watch] : watches) {
        const QStringList opened = watch.events();
        EXPECT_EQ(opened.count(QStringLiteral("mask %1 on ").arg(IN_OPEN | IN_ISDIR, 0, 16)), 1)
            << path.toStdString() << ": " << opened.join(", ").toStdString();
    }

    const auto projects = [&library](const QString& name) {
        std::set<QString> names;
        const auto day = event(*library, name);
        for (const auto& project : day->projectList().projects()) {
            EXPECT_EQ(project->fullPath(), day->fullPath() + QLatin1Char('/') + project->pathFromEvent());
            names.insert(project->pathFromEvent());
        }
        return names;
    };
    EXPECT_EQ(projects(QStringLiteral("Day 0")), (std::set<QString> {QStringLiteral("Cut 0")}));
    EXPECT_EQ(projects(QStringLiteral("Day 1")), (std::set<QString> {QStringLiteral("Cut 1"), QStringLiteral("Cut 2")}));
    EXPECT_EQ(projects(QStringLiteral("Day 2")), (std::set<QString> {QStringLiteral("Cut 3")}));
    EXPECT_TRUE(std::ranges::count(event(*library, QStringLiteral("Day 1"))->projectList().projects(), cut1));
    EXPECT_EQ(event(*library, QStringLiteral("Day 1"))->size(K::HQ), 7000u);
    EXPECT_EQ(event(*library, QStringLiteral("Day 2"))->size(K::Proxy), 3000u);
}

// Quits with the library catalogued, makes the changes while nothing runs,
// then starts again from the catalogue: the library comes online and refreshes.
std::shared_ptr<LibraryInstance> LibraryContentsTest::reopenAfter(std::shared_ptr<LibraryInstance> library,
                                                                  const std::function<void()>& whileClosed)
{
    LibraryInstance::registerArchiveClass();
    const Result<QByteArray> catalogue = platform::KeyedArchiver::archivedData(library);
    EXPECT_TRUE(catalogue) << catalogue.error().toStdString();
    const std::weak_ptr<LibraryInstance> closed = library;
    library.reset();
    EXPECT_TRUE(closed.expired());
    whileClosed();
    const auto reopened = platform::KeyedUnarchiver::unarchivedObject<LibraryInstance>(catalogue.value());
    EXPECT_TRUE(reopened) << reopened.error().toStdString();
    if (!reopened)
        return nullptr;
    reopened.value()->setVolume(m_volume);
    reopened.value()->reactToOnlineStatus(); // without a disk queue, the refresh and the scans run here
    return reopened.value();
}

// Files added or removed deep inside an event while the application was
// closed change only the dates of the folders that held them, not the event
// folder's own: the next start measures the event again all the same.
TEST_F(LibraryContentsTest, AStartMeasuresWhatChangedDeepInsideAnEventWhileClosed)
{
    test::EventFixture grown = m_fixture->addEvent(QStringLiteral("Day 1"));
    const QString renderItem = QFileInfo(grown.addRenderFile(5000)).path();
    test::EventFixture shrunk = m_fixture->addEvent(QStringLiteral("Day 2"));
    shrunk.addProxyMedia(QStringLiteral("a.mov"), 3000);
    const QString dropped = shrunk.addProxyMedia(QStringLiteral("b.mov"), 2000);
    test::EventFixture untouched = m_fixture->addEvent(QStringLiteral("Day 3"));
    untouched.addOptimizedMedia(QStringLiteral("c.mov"), 7000);
    // Scanned an hour ago, everything in the bundle dated a day ago.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EventScanner::setClock([scanned = now.addSecs(-3600)] { return scanned; });
    auto library = makeLibrary();
    EventScanner::setClock(nullptr);
    ASSERT_EQ(library->lastScan(), now.addSecs(-3600));
    ASSERT_EQ(library->size(K::Proxy), 5000u);
    const uint64_t renderBefore = library->size(K::Render);
    const uint64_t totalBefore = library->totalSize();
    dateFolders(m_fixture->path(), now.toSecsSinceEpoch() - 86400);

    library = reopenAfter(std::move(library), [&] {
        FixtureFiles::writeSparseFile(renderItem + QStringLiteral("/frame-2"), 4000);
        ASSERT_TRUE(QFile::remove(dropped));
    });
    ASSERT_TRUE(library);
    EXPECT_EQ(event(*library, QStringLiteral("Day 1"))->size(K::Render), renderBefore + 4000);
    EXPECT_EQ(event(*library, QStringLiteral("Day 2"))->size(K::Proxy), 3000u);
    EXPECT_EQ(event(*library, QStringLiteral("Day 3"))->size(K::HQ), 7000u);
    EXPECT_EQ(library->size(K::Render), renderBefore + 4000);
    EXPECT_EQ(library->size(K::Proxy), 3000u);
    EXPECT_EQ(library->totalSize(), totalBefore + 4000 - 2000);
}

// An event folder moved into the bundle while the application was closed
// keeps its own dates, older than the library's last scan: it was never
// measured, so it is measured.
TEST_F(LibraryContentsTest, AStartMeasuresAnEventFolderMovedInWithAnOldDate)
{
    m_fixture->addEvent(QStringLiteral("Day 1"));
    auto library = makeLibrary();
    ASSERT_TRUE(library->lastScan().isValid());

    library = reopenAfter(std::move(library), [&] {
        test::EventFixture elsewhere(m_dir.path() + QStringLiteral("/Elsewhere/Day 9"));
        elsewhere.addProxyMedia(QStringLiteral("clip.mov"), 3000);
        elsewhere.addRenderFile(6000);
        const QString movedIn = m_fixture->path() + QStringLiteral("/Day 9");
        ASSERT_TRUE(QDir().rename(elsewhere.path(), movedIn));
        dateFolders(movedIn, QDateTime::currentSecsSinceEpoch() - 86400 * 30);
    });
    ASSERT_TRUE(library);
    const auto day9 = event(*library, QStringLiteral("Day 9"));
    ASSERT_TRUE(day9);
    EXPECT_EQ(day9->size(K::Proxy), 3000u);
    EXPECT_GE(day9->size(K::Render), 6000u); // the frame and its item's "Info.plist"
    EXPECT_GT(day9->totalSize(), 9000u);     // its event database too
    EXPECT_EQ(library->size(K::Proxy), 3000u);
}

TEST_F(LibraryContentsTest, AddsUpTheEventsAndFoldsTheirChoices)
{
    m_fixture->addEvent(QStringLiteral("A"));
    m_fixture->addEvent(QStringLiteral("B"));
    const auto library = makeLibrary();
    const auto a = event(*library, QStringLiteral("A"));
    const auto b = event(*library, QStringLiteral("B"));
    ASSERT_TRUE(a && b);
    measure(*a, {.total = 100000, .originals = 50000, .hq = 1000, .proxy = 2000, .renderMedia = 300, .renderThumbs = 40,
                 .shared = 500, .flow = 0});
    measure(*b, {.total = 20000, .originals = 10000, .hq = 0, .proxy = 7000});
    library->updateSizes();

    EXPECT_EQ(library->originalsSize(), 60000u);
    EXPECT_EQ(library->size(K::Proxy), 9000u);
    EXPECT_EQ(library->size(K::Render), 300u); // thumbnails only when the user deletes them
    EXPECT_EQ(library->potentialGain(), 1000u + 9000 + 300 + 500);
    EXPECT_GE(library->totalSize(), 120000u);
    EXPECT_TRUE(library->canDelete(K::HQ));
    EXPECT_FALSE(library->canDelete(K::Flow));
    EXPECT_FALSE(library->canDoClean());

    // Both can delete proxy media: one chosen is mixed, both chosen is 1, none is 0.
    a->setShouldDelete(K::Proxy, 1);
    EXPECT_EQ(library->shouldDelete(K::Proxy), CleaningChoice(-1));
    EXPECT_EQ(library->gain(), 2000u);
    EXPECT_TRUE(library->canDoClean()); // a mixed choice counts
    b->setShouldDelete(K::Proxy, 1);
    EXPECT_EQ(library->shouldDelete(K::Proxy), CleaningChoice(1));
    EXPECT_EQ(library->gain(), 9000u);
    a->setShouldDelete(K::Proxy, 0);
    b->setShouldDelete(K::Proxy, 0);
    EXPECT_EQ(library->shouldDelete(K::Proxy), CleaningChoice(0));
    EXPECT_EQ(library->gain(), 0u);

    // No event can delete flow files: a pushed 1 that changes an event folds back to 0 ...
    library->setShouldDelete(K::Flow, 1);
    EXPECT_EQ(library->shouldDelete(K::Flow), CleaningChoice(0));
    // ... and one that changes nothing stays as given until the next fold.
    library->setShouldDelete(K::Flow, 1);
    EXPECT_EQ(library->shouldDelete(K::Flow), CleaningChoice(1));

    // Only A can delete optimized media: B does not make the choice mixed and gets NO pushed down.
    library->setShouldDelete(K::HQ, 1);
    EXPECT_EQ(a->shouldDelete(K::HQ), CleaningChoice(1));
    EXPECT_EQ(b->shouldDelete(K::HQ), CleaningChoice(0));
    EXPECT_EQ(library->shouldDelete(K::HQ), CleaningChoice(1));
    EXPECT_EQ(library->gain(), 1000u);

    m_volume->setOnline(false);
    EXPECT_FALSE(library->canDoClean());
}

TEST_F(LibraryContentsTest, ALibraryWithoutEventsFoldsToNothing)
{
    const auto library = makeLibrary();
    library->eventConditionsWereChanged();
    for (K kind : kGeneratedMediaKinds) {
        EXPECT_EQ(library->shouldDelete(kind), CleaningChoice(0));
        EXPECT_EQ(library->barGraphKeptPercent(kind), 0.0);
        EXPECT_EQ(library->barGraphDeletedPercent(kind), 0.0);
    }
    EXPECT_EQ(library->gain(), 0u);
    EXPECT_EQ(library->potentialGain(), 0u);
}

TEST_F(LibraryContentsTest, BarGraphSharesStayBetweenZeroAndOne)
{
    m_fixture->addEvent(QStringLiteral("A"));
    const auto library = makeLibrary();
    const auto a = event(*library, QStringLiteral("A"));
    measure(*a, {.originals = 6000, .hq = 1000, .proxy = 3000});
    library->updateSizes();
    a->setShouldDelete(K::Proxy, 1);
    EXPECT_EQ(library->barGraphTotalSize(), 10000u);
    EXPECT_DOUBLE_EQ(library->barGraphDeletedPercent(K::Proxy), static_cast<double>(0.3f));
    EXPECT_DOUBLE_EQ(library->barGraphKeptPercent(K::Proxy), 0.0);
    EXPECT_DOUBLE_EQ(library->barGraphKeptPercent(K::HQ), static_cast<double>(0.1f));

    // The event grew after the sums were made: the share to delete is clamped to the size.
    a->setSizes({.originals = 6000, .hq = 1000, .proxy = 9000});
    library->updateGain();
    EXPECT_DOUBLE_EQ(library->barGraphDeletedPercent(K::Proxy), static_cast<double>(0.3f));
    EXPECT_DOUBLE_EQ(library->barGraphKeptPercent(K::Proxy), 0.0);
}

TEST_F(LibraryContentsTest, ASizeRequestDuringAnUpdateIsNotLost)
{
    m_fixture->addEvent(QStringLiteral("A"));
    const auto library = makeLibrary();
    const auto a = event(*library, QStringLiteral("A"));
    measure(*a, {.proxy = 1000});
    bool grown = false;
    const platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
        ModelNotifications::RootItemUpdated, static_cast<const RootItem*>(library.get()), nullptr,
        [&](const platform::Notification&) {
            if (grown)
                return;
            grown = true;
            a->setSizes({.proxy = 5000}); // the event changes while the sums are posted
            library->updateSizes();
        });
    library->updateSizes();
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_TRUE(grown);
    EXPECT_EQ(library->size(K::Proxy), 5000u);
}

TEST_F(LibraryContentsTest, TheScanStampIsTheStartOfTheRound)
{
    m_fixture->addEvent(QStringLiteral("A"));
    m_fixture->addEvent(QStringLiteral("B"));
    const auto library = makeLibrary();
    const auto a = event(*library, QStringLiteral("A"));
    const auto b = event(*library, QStringLiteral("B"));
    // Both were scanned as the library was set up; B is to be scanned again.
    b->setScannedInThisSession(false);
    const QDateTime initial = library->lastScan();
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-60);
    a->setLastScanTime(start);
    a->setScannedInThisSession(true);
    a->setHasExports(true);
    library->eventScanFinished(*a);
    EXPECT_EQ(library->lastScan(), initial);
    EXPECT_TRUE(library->hasExports());

    b->setLastScanTime(start.addSecs(30));
    b->setScannedInThisSession(true);
    library->eventScanFinished(*b);
    EXPECT_EQ(library->lastScan(), start);
    EXPECT_EQ(library->lastScanVersion(), 2u);
}

TEST_F(LibraryContentsTest, OfflineClearsChoicesAndCleaning)
{
    m_fixture->addEvent(QStringLiteral("A"));
    const auto library = makeLibrary();
    const auto a = event(*library, QStringLiteral("A"));
    measure(*a, {.hq = 1000});
    library->updateSizes();
    library->setShouldDelete(K::HQ, 1);
    ASSERT_EQ(a->shouldDelete(K::HQ), CleaningChoice(1));

    m_volume->setOnline(false);
    library->reactToOnlineStatus();
    EXPECT_TRUE(library->offlineState());
    EXPECT_EQ(library->shouldDelete(K::HQ), CleaningChoice(0));
    EXPECT_EQ(a->shouldDelete(K::HQ), CleaningChoice(0));
    EXPECT_FALSE(library->canDelete(K::HQ));
    EXPECT_FALSE(a->canDelete(K::HQ));
    EXPECT_EQ(library->size(K::HQ), 1000u); // sizes kept from the events
}

} // namespace
} // namespace qy
