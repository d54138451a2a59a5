/*
 * Tests that a LibraryInstance stays attached to its bundle while the bundle is renamed, moved,
 * taken out of the sources or changed inside. A temporary folder plays the disk. The tests alter
 * it with real file operations and then tell the library, by handing it an ESEvent, through a live
 * ESEvents stream, or with reactToOnlineStatus. The outcome is read from the library's paths, its
 * bookmark, the scan references of its events and the notifications counted by a recorder. When a
 * test tells the library itself, the disk has to change first, since the library is expected to
 * find the new state there.
 */
#include "fixtures/fake_volume.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "fixtures/notification_recorder.h"
#include "model/event_instance.h"
#include "model/event_scanner.h"
#include "model/library_bookmark.h"
#include "model/library_instance.h"
#include "model/model_notifications.h"
#include "support/event_loop.h"
#include "support/inotify_instances.h"
#include "watching/es_event.h"
#include "watching/es_events.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace qy {
namespace {

using test::FakeVolume;
using test::FixtureFiles;
using test::LibraryFixture;
using test::NotificationRecorder;

// Gives each test its own disk folder, a fake volume mounted on it and one bundle "A" holding the
// event "Day 1". No library object exists yet: a test calls makeLibrary once the bundle has the
// content it needs.
class LibraryFollowingTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on an
        // invalid folder.
        ASSERT_TRUE(m_dir.isValid());
        m_volume = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Disk"));
        m_fixture = std::make_unique<LibraryFixture>(m_dir.path(), QStringLiteral("A"));
        m_fixture->addEvent(QStringLiteral("Day 1"));
    }

    // The provider is static and outlives the test. Left in place, it would offer the next test a
    // source folder that has been deleted.
    void TearDown() override { LibraryInstance::setSourceFoldersProvider(nullptr); }

    // Cuts the mount point off the path, so "<dir>/A.fcpbundle" becomes "/A.fcpbundle", and
    // registers the library with the volume. The path therefore has to lie below m_dir.
    std::shared_ptr<LibraryInstance> makeLibrary(const QString& path)
    {
        auto library = LibraryInstance::create(path.mid(m_dir.path().size()), m_volume);
        m_volume->addRootItem(library);
        return library;
    }

    // Creates the parent folder of the target first, since QDir::rename does not. A failed
    // assertion here ends only this helper: the test is marked as failed but carries on.
    static void rename(const QString& from, const QString& to)
    {
        QDir().mkpath(QFileInfo(to).path());
        ASSERT_TRUE(QDir().rename(from, to)) << from.toStdString() << " -> " << to.toStdString();
    }

    static ESEvent event(const QString& path, quint32 flags) { return ESEvent(1, QDateTime::currentDateTimeUtc(), path, flags); }

    // Declared first and so destroyed last: the folder outlives the volume and the fixture that
    // refer to it.
    QTemporaryDir m_dir;
    std::shared_ptr<FakeVolume> m_volume;
    std::unique_ptr<LibraryFixture> m_fixture;
};

// Sends one event per row and observes two separate effects: the event's scan reference going up,
// and the total size taking in a file that lies outside the events.
TEST_F(LibraryFollowingTest, EventFlagsDecideWhatIsReadAgain)
{
    const auto library = makeLibrary(m_fixture->path());
    ASSERT_EQ(library->events().size(), 1u);
    const auto day = library->events().front();
    const QString bundle = library->fullPath();
    const QString inEvent = day->fullPath() + QStringLiteral("/Render Files/x");
    const QString outside = bundle + QStringLiteral("/Motion Templates/t.moti");

    struct Case {
        const char* name;
        QString path;
        quint32 flags;
        // True when the scan reference of "Day 1" has to rise by exactly one.
        bool rescansEvent;
        bool measuresBundle;
    };
    const Case cases[] = {
        {"extended attributes of the bundle", bundle, ESEvent::ItemXattrMod | ESEvent::ItemIsDir, false, false},
        {"Finder information of the bundle", bundle, ESEvent::ItemFinderInfoMod | ESEvent::ItemIsDir, false, false},
        {"inode metadata of an event folder", day->fullPath(), ESEvent::ItemInodeMetaMod | ESEvent::ItemIsDir, false, false},
        {"a file modified in an event", inEvent, ESEvent::ItemModified | ESEvent::ItemIsFile, true, false},
        {"a file created in an event", inEvent, ESEvent::ItemCreated | ESEvent::ItemIsFile, true, false},
        {"a file created outside the events", outside, ESEvent::ItemCreated | ESEvent::ItemIsFile, false, true},
        {"a file removed outside the events", outside, ESEvent::ItemRemoved | ESEvent::ItemIsFile, false, true},
        {"a path elsewhere on the disk", m_dir.path() + QStringLiteral("/Other/x"), ESEvent::ItemCreated, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the file back to 1000 bytes and measures it, because the previous row left it at
        // 3000. Without this the baseline would depend on the order of the rows.
        FixtureFiles::writeSparseFile(outside, 1000);
        library->measureOutsideEvents();
        library->updateSizes();
        const uint32_t scans = EventScanner::scanReference(*day);
        const uint64_t total = library->totalSize();
        FixtureFiles::writeSparseFile(outside, 3000); // measured only when the bundle is measured again
        NotificationRecorder recorder;
        library->handleESEvent(event(c.path, c.flags));
        EXPECT_EQ(EventScanner::scanReference(*day), scans + (c.rescansEvent ? 1 : 0));
        // The file grew from 1000 to 3000 bytes, so a new measurement adds 2000 and no measurement
        // adds 0. The subtraction is unsigned: a total that shrank would wrap to a huge number and
        // fail as well.
        EXPECT_EQ(library->totalSize() - total, c.measuresBundle ? 2000u : 0u);
        // True for all rows but the last. Attribute changes on the bundle or an event folder thus
        // still send RootItemUpdated, although they cause neither a scan nor a measurement.
        const bool concerned = c.path.startsWith(bundle);
        EXPECT_EQ(recorder.count(ModelNotifications::RootItemUpdated, library.get()) > 0, concerned);
        EXPECT_FALSE(library->isDeleted());
        EXPECT_EQ(library->events().size(), 1u);
    }
}

TEST_F(LibraryFollowingTest, ARenamedOrMovedBundleIsFollowedWithItsEvents)
{
    LibraryInstance::setSourceFoldersProvider([root = m_dir.path()](const Volume&) { return QStringList {root}; });
    const auto library = makeLibrary(m_fixture->path());
    // The same event object is kept through both moves, so the later path checks show that it
    // follows its library and is not replaced.
    const auto day = library->events().front();
    NotificationRecorder recorder;

    // Renamed in place: the stream reports the former path.
    const QString renamed = m_dir.path() + QStringLiteral("/Client Cut.fcpbundle");
    rename(m_fixture->path(), renamed);
    library->handleESEvent(event(m_fixture->path(), ESEvent::ItemRenamed | ESEvent::ItemIsDir));
    EXPECT_FALSE(library->isDeleted());
    EXPECT_EQ(library->fullPath(), renamed);
    EXPECT_EQ(library->displayName(), QStringLiteral("Client Cut"));
    EXPECT_EQ(library->pathFromMountPoint(), QStringLiteral("/Client Cut.fcpbundle"));
    EXPECT_EQ(day->fullPath(), renamed + QStringLiteral("/Day 1"));
    EXPECT_EQ(recorder.count(ModelNotifications::RootItemChanged, library.get()), 1);

    // Moved into another folder of the source: found again by its identity.
    const QString moved = m_dir.path() + QStringLiteral("/Projects/2024/Client Cut.fcpbundle");
    rename(renamed, moved);
    library->handleESEvent(event(renamed, ESEvent::ItemRenamed | ESEvent::ItemIsDir));
    EXPECT_FALSE(library->isDeleted());
    EXPECT_EQ(library->fullPath(), moved);
    EXPECT_EQ(library->infoText(), QStringLiteral("Disk/Projects/2024"));
    EXPECT_EQ(day->fullPath(), moved + QStringLiteral("/Day 1"));
    // The bookmark has to be renewed by the move: decoded again, it must name the new place and
    // not the one it was created with.
    const auto bookmark = LibraryBookmark::fromData(library->bookmarkData());
    ASSERT_TRUE(bookmark);
    EXPECT_EQ(bookmark->pathFromMountPoint, QStringLiteral("/Projects/2024/Client Cut.fcpbundle"));

    // Moved out of every source: gone from the catalogue.
    QTemporaryDir away;
    // The second temporary folder is not below m_dir, the single source the provider returns, so a
    // search of the sources cannot find the bundle.
    rename(moved, away.filePath(QStringLiteral("Client Cut.fcpbundle")));
    library->handleESEvent(event(moved, ESEvent::ItemRenamed | ESEvent::ItemIsDir));
    EXPECT_TRUE(library->isDeleted());
    EXPECT_TRUE(library->bookmarkData().isEmpty());
    EXPECT_EQ(recorder.count(ModelNotifications::RootItemRemoved, library.get()), 1);
}

// Repeats the renames with a real stream in place of hand-made events, so the paths, flags and
// number of events are whatever the stream reports.
TEST_F(LibraryFollowingTest, TheVolumesEventStreamKeepsTheLibraryWithItsBundle)
{
    // A machine that refuses inotify watches cannot run the stream, so the test is skipped there
    // and not failed.
    if (const QString refused = test::inotifyWatchesRefused(); !refused.isEmpty())
        GTEST_SKIP() << refused.toStdString();
    LibraryInstance::setSourceFoldersProvider([root = m_dir.path()](const Volume&) { return QStringList {root}; });
    const auto library = makeLibrary(m_fixture->path());
    const auto day = library->events().front();
    ESEvents::Options options;
    options.latency = 0.05;
    options.creationFlags = ESEvents::UseCFTypes | ESEvents::WatchRoot | ESEvents::FileEvents;
    auto stream = ESEvents::create({m_dir.path()},
                                   [library](ESEvents&, const ESEvent& change) { library->handleESEvent(change); }, options);
    ASSERT_TRUE(stream) << stream.error().toStdString();

    const QString renamed = m_dir.path() + QStringLiteral("/Renamed.fcpbundle");
    rename(m_fixture->path(), renamed);
    // The change arrives some time after the rename, so the path is awaited. Waiting here also
    // makes sure the first rename has been followed before the second one starts.
    EXPECT_TRUE(test::waitUntil([&] { return library->fullPath() == renamed; }));
    EXPECT_EQ(library->displayName(), QStringLiteral("Renamed"));

    const QString moved = m_dir.path() + QStringLiteral("/Clients/Renamed.fcpbundle");
    rename(renamed, moved);
    EXPECT_TRUE(test::waitUntil([&] { return library->fullPath() == moved; }));
    EXPECT_FALSE(library->isDeleted());
    EXPECT_EQ(day->fullPath(), moved + QStringLiteral("/Day 1"));

    // A change inside the event asks it to scan again.
    const uint32_t scans = EventScanner::scanReference(*day);
    // The scan reference is read before this write, otherwise a quick scan could already be
    // included in it and the wait below would never end well.
    FixtureFiles::writeSparseFile(day->fullPath() + QStringLiteral("/Transcoded Media/Proxy Media/p.mov"), 2048);
    // Compared with "greater than", since creating the folders and the file may be reported as
    // several changes. The size has its own wait because the first scan may come before the file
    // has its full length.
    EXPECT_TRUE(test::waitUntil([&] { return EventScanner::scanReference(*day) > scans; }));
    EXPECT_TRUE(test::waitUntil([&] { return day->size(GeneratedMediaKind::Proxy) == 2048; }));
}

TEST_F(LibraryFollowingTest, MovedOntoAPlaceAlreadyCataloguedItLeaves)
{
    const auto library = makeLibrary(m_fixture->path());
    // The catalogue already has an item for the new place (found by a source scan).
    const QString target = m_dir.path() + QStringLiteral("/Final.fcpbundle");
    // This name differs from the target only in the case of its first letter, so the two places
    // count as the same one although the strings are not equal.
    LibraryFixture other(m_dir.path(), QStringLiteral("final"));
    const auto known = makeLibrary(other.path());
    // Removes the folder but not its item: the place is free for the rename while the catalogue
    // still holds an entry for it.
    QDir(other.path()).removeRecursively();
    rename(m_fixture->path(), target);
    NotificationRecorder recorder;
    library->handleESEvent(event(m_fixture->path(), ESEvent::ItemRenamed | ESEvent::ItemIsDir));
    EXPECT_TRUE(library->isDeleted());
    EXPECT_FALSE(library->isOpenInFCP());
    EXPECT_EQ(recorder.count(ModelNotifications::RootItemRemoved, library.get()), 1);
    EXPECT_FALSE(known->isDeleted());
}

TEST_F(LibraryFollowingTest, ARefreshRescansFullyOnlyTheEventsChangedSinceTheLastCompleteScan)
{
    // Added before the library is made, so that the scan done at creation covers both events.
    m_fixture->addEvent(QStringLiteral("Day 2"));
    const auto library = makeLibrary(m_fixture->path());
    ASSERT_TRUE(library->lastScan().isValid());
    ASSERT_EQ(library->lastScanVersion(), 2u);
    std::shared_ptr<EventInstance> day1, day2;
    // The conditional picks which variable is assigned, so the order of events() does not matter.
    // A name other than "Day 1" goes to day2.
    for (const auto& e : library->events())
        (e->pathFromLibrary() == QStringLiteral("Day 1") ? day1 : day2) = e;
    ASSERT_TRUE(day1 && day2);

    // Day 2's folder changes after the scan (file times lag the clock by up to a tick).
    QThread::msleep(50);
    // A new entry changes the modification time of the event folder itself, not just that of a
    // file deeper down.
    FixtureFiles::writeSparseFile(day2->fullPath() + QStringLiteral("/new.txt"), 10);
    const uint32_t before1 = EventScanner::scanReference(*day1);
    const uint32_t before2 = EventScanner::scanReference(*day2);
    library->reactToOnlineStatus();
    EXPECT_EQ(EventScanner::scanReference(*day1), before1) << "unchanged: a quick pass only";
    EXPECT_EQ(EventScanner::scanReference(*day2), before2 + 1);
}

TEST_F(LibraryFollowingTest, ABundleMovedWhileItsDiskWasAwayIsFoundThroughItsBookmark)
{
    LibraryInstance::setSourceFoldersProvider([root = m_dir.path()](const Volume&) { return QStringList {root}; });
    const auto library = makeLibrary(m_fixture->path());
    ASSERT_FALSE(library->bookmarkData().isEmpty());
    m_volume->setOnline(false);
    // The library learns that the disk is away before the bundle moves, and no event is sent for
    // the move. On return it has only its stored bookmark to go by.
    library->reactToOnlineStatus();
    const QString moved = m_dir.path() + QStringLiteral("/Archive/A.fcpbundle");
    rename(m_fixture->path(), moved);

    m_volume->setOnline(true);
    library->reactToOnlineStatus();
    EXPECT_FALSE(library->missing());
    EXPECT_FALSE(library->isDeleted());
    EXPECT_EQ(library->fullPath(), moved);
    EXPECT_EQ(library->pathFromMountPoint(), QStringLiteral("/Archive/A.fcpbundle"));
    EXPECT_EQ(library->events().size(), 1u);

    // Moved again while away, out of the sources this time: missing, bookmark dropped.
    m_volume->setOnline(false);
    library->reactToOnlineStatus();
    QTemporaryDir away;
    rename(moved, away.filePath(QStringLiteral("A.fcpbundle")));
    m_volume->setOnline(true);
    library->reactToOnlineStatus();
    // Unlike a move out of the sources reported by an event, which deletes the item, this one
    // leaves it missing, with no bookmark and a size of 0.
    EXPECT_TRUE(library->missing());
    EXPECT_TRUE(library->bookmarkData().isEmpty());
    EXPECT_EQ(library->totalSize(), 0u);
}

} // namespace
} // namespace qy
