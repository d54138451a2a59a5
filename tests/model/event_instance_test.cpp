/*
 * Checks how an event keeps up with its folder, its volume and the user defaults. The tests change
 * the disk, the volume or the defaults behind the event's back, then call the method that reacts,
 * or wait for the change to arrive, and look at the event's state and at what its library was
 * told. Each test builds its library under one temporary folder, which also serves as the root of
 * the fake volume.
 */
#include "fixtures/fake_volume.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "fixtures/notification_recorder.h"
#include "model/event_instance.h"
#include "model/library_instance.h"
#include "model/model_notifications.h"
#include "platform/user_defaults.h"
#include "support/event_loop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qy {
namespace {

using test::FakeVolume;
using test::FixtureFiles;
using test::LibraryFixture;
using K = GeneratedMediaKind;

class EventInstanceTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_volume = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Disk"));
    }

    // The fixture has to lie under the temporary folder, because the length of that folder's path
    // is cut off the front to get the path within the volume.
    std::shared_ptr<LibraryInstance> makeLibrary(const LibraryFixture& fixture)
    {
        return LibraryInstance::create(fixture.path().mid(m_dir.path().size()), m_volume);
    }

    // Null unless there is exactly one event, so a library that was read wrongly fails the
    // caller's assertion and the test does not go on with some other event.
    static std::shared_ptr<EventInstance> onlyEvent(const LibraryInstance& library)
    {
        const auto events = library.events();
        return events.size() == 1 ? events.front() : nullptr;
    }

    // Renames on disk without telling the model, which is what the event has to notice.
    static bool rename(const QString& from, const QString& to) { return QDir().rename(from, to); }

    QTemporaryDir m_dir;
    std::shared_ptr<FakeVolume> m_volume;
};

TEST_F(EventInstanceTest, FollowsItsFolderRenamedInsideTheLibrary)
{
    LibraryFixture fixture(m_dir.path(), QStringLiteral("A"));
    fixture.addEvent(QStringLiteral("Day 1"));
    const auto library = makeLibrary(fixture);
    const auto event = onlyEvent(*library);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->displayName(), QStringLiteral("Day 1"));
    EXPECT_EQ(event->description(), QStringLiteral("<Event: Day 1 for A>"));

    ASSERT_TRUE(rename(fixture.path() + QStringLiteral("/Day 1"), fixture.path() + QStringLiteral("/Wedding")));
    EXPECT_EQ(event->getCurrentPath(), fixture.path() + QStringLiteral("/Wedding"));
    // False means that the folder is still in the library. The call also takes over the new place:
    // the path and display name checked below are the renamed ones.
    EXPECT_FALSE(event->handlePotentialFolderChange());
    EXPECT_EQ(event->fullPath(), fixture.path() + QStringLiteral("/Wedding"));
    EXPECT_EQ(event->pathFromLibrary(), QStringLiteral("Wedding"));
    EXPECT_EQ(event->displayName(), QStringLiteral("Wedding"));

    // Followed again from its new place.
    ASSERT_TRUE(rename(fixture.path() + QStringLiteral("/Wedding"), fixture.path() + QStringLiteral("/Wedding 2")));
    // A second rename shows that following goes on from the new place and is not tied to the path
    // the event was created with.
    EXPECT_FALSE(event->handlePotentialFolderChange());
    EXPECT_EQ(event->pathFromLibrary(), QStringLiteral("Wedding 2"));
}

enum class Away { OutOfTheLibrary, IntoTheTrash, Removed };

class EventGoneTest : public EventInstanceTest, public testing::WithParamInterface<Away> { };

TEST_P(EventGoneTest, AFolderThatLeftTheLibraryIsDeleted)
{
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    // Moves the user's trash into the temporary folder, so that the trash case neither depends on
    // nor touches the real one.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/share")));
    LibraryFixture fixture(m_dir.path(), QStringLiteral("A"));
    fixture.addEvent(QStringLiteral("Day 1"));
    const auto library = makeLibrary(fixture);
    const auto event = onlyEvent(*library);
    ASSERT_TRUE(event);
    const QString folder = fixture.path() + QStringLiteral("/Day 1");
    switch (GetParam()) {
    case Away::OutOfTheLibrary:
        // The folder still exists on the same volume and can still be followed, but its new place
        // is outside the library, and that counts as deleted.
        ASSERT_TRUE(rename(folder, m_dir.path() + QStringLiteral("/Day 1")));
        break;
    case Away::IntoTheTrash:
        // The trash has to exist before the rename, since renaming does not create missing parent
        // folders.
        FixtureFiles::makeFolder(m_dir.path() + QStringLiteral("/share/Trash/files"));
        ASSERT_TRUE(rename(folder, m_dir.path() + QStringLiteral("/share/Trash/files/Day 1")));
        break;
    case Away::Removed:
        ASSERT_TRUE(QDir(folder).removeRecursively());
        break;
    }
    EXPECT_TRUE(event->handlePotentialFolderChange());
    EXPECT_TRUE(event->isDeleted());
    qputenv("XDG_DATA_HOME", savedDataHome);
}

INSTANTIATE_TEST_SUITE_P(Ways, EventGoneTest, testing::Values(Away::OutOfTheLibrary, Away::IntoTheTrash, Away::Removed));

TEST_F(EventInstanceTest, ATrashFolderComponentMeansDeletedButNotAPartOfAName)
{
    LibraryFixture trashed(m_dir.path() + QStringLiteral("/__Trash"), QStringLiteral("A"));
    trashed.addEvent(QStringLiteral("Day 1"));
    // The library is a temporary and is released at the end of this line, so the event has to
    // answer isDeleted() without this test holding its library.
    const auto inTrash = onlyEvent(*makeLibrary(trashed));
    ASSERT_TRUE(inTrash);
    EXPECT_TRUE(inTrash->isDeleted());

    // The same text, but inside a longer folder name. Path components have to be compared whole,
    // as a plain text search would call this event deleted.
    LibraryFixture named(m_dir.path() + QStringLiteral("/Old__Trash Cuts"), QStringLiteral("B"));
    named.addEvent(QStringLiteral("Day 1"));
    const auto kept = onlyEvent(*makeLibrary(named));
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->isDeleted());
}

TEST_F(EventInstanceTest, ReactsToItsVolumeAndItsFolder)
{
    LibraryFixture fixture(m_dir.path(), QStringLiteral("A"));
    fixture.addEvent(QStringLiteral("Day 1"));
    const auto library = makeLibrary(fixture);
    const auto event = onlyEvent(*library);
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->missing());
    EXPECT_TRUE(event->lastModified().isValid());
    // The folder's date as the event was set up; its scan then took the newest file's date.
    EXPECT_EQ(event->lastChangeWitnessed(), QFileInfo(event->fullPath()).lastModified().toUTC());

    // Sizes, permissions and a choice are filled in so that there is something to clear; on a
    // fresh event the checks below could pass without any reaction.
    event->setSizes({.total = 9000, .originals = 4000, .hq = 1000, .proxy = 2000, .renderMedia = 500, .shared = 100, .flow = 50});
    for (K kind : kGeneratedMediaKinds)
        event->setCanDelete(kind, true);
    event->setShouldDelete(K::HQ, 1);

    // Changing the volume does not update the event here; reactToOnlineStatus() is the call that
    // does. Offline, nothing may be deleted, so permissions and choices go back to none.
    m_volume->setOnline(false);
    event->reactToOnlineStatus();
    for (K kind : kGeneratedMediaKinds) {
        EXPECT_FALSE(event->canDelete(kind));
        EXPECT_EQ(event->shouldDelete(kind), CleaningChoice(0));
    }

    m_volume->setOnline(true);
    // The volume is back but the folder is not, which is the case that makes an event missing and
    // not merely offline. The sizes set above have to drop to zero with it.
    ASSERT_TRUE(QDir(fixture.path() + QStringLiteral("/Day 1")).removeRecursively());
    test::NotificationRecorder recorder;
    event->reactToOnlineStatus();
    EXPECT_TRUE(event->missing());
    EXPECT_EQ(event->totalSize(), 0u);
    EXPECT_EQ(event->potentialGain(), 0u);
    EXPECT_EQ(recorder.count(ModelNotifications::RootItemUpdated, event.get()), 1);
}

TEST_F(EventInstanceTest, TheRenderThumbnailsPreferenceTellsTheLibraryOnlyWhenTheSizeChanges)
{
    LibraryFixture fixture(m_dir.path(), QStringLiteral("A"));
    fixture.addEvent(QStringLiteral("Day 1"));
    const auto library = makeLibrary(fixture);
    const auto event = onlyEvent(*library);
    ASSERT_TRUE(event);
    event->setDeleteThumbnailRenderFiles(false);
    event->setSizes({.renderMedia = 500, .renderThumbs = 0});
    // Brings the library's totals up to date with the sizes just set, so that the next step starts
    // from a settled state.
    library->updateSizes();
    // Senders are compared by address, and the address of a base part can differ from that of the
    // whole object. The cast gives the pointer as RootItem sees it.
    const void* librarySender = static_cast<const RootItem*>(library.get());

    test::NotificationRecorder recorder;
    event->setDeleteThumbnailRenderFiles(true); // no thumbnails: the render size stays
    EXPECT_EQ(recorder.count(ModelNotifications::RootItemUpdated, librarySender), 0);

    // Switched off again before the thumbnails get a size, so that switching it on is a real
    // change: the render size goes from 500 to 500 + 70 = 570.
    event->setDeleteThumbnailRenderFiles(false);
    event->setSizes({.renderMedia = 500, .renderThumbs = 70});
    event->setDeleteThumbnailRenderFiles(true);
    EXPECT_GT(recorder.count(ModelNotifications::RootItemUpdated, librarySender), 0);
    EXPECT_EQ(library->size(K::Render), 570u);
}

TEST_F(EventInstanceTest, EventsFollowTheUserDefaultsTheyCopy)
{
    // The defaults object is shared by the whole process. Giving it a file in the temporary folder
    // keeps the test away from the user's own settings.
    platform::UserDefaults::standard().useFile(m_dir.path() + QStringLiteral("/defaults.ini"));
    LibraryFixture fixture(m_dir.path(), QStringLiteral("A"));
    fixture.addEvent(QStringLiteral("Day 1"));
    const auto library = makeLibrary(fixture);
    const auto event = onlyEvent(*library);
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->deleteThumbnailRenderFiles());
    event->setSizes({.renderMedia = 500, .renderThumbs = 70});
    library->updateSizes();

    platform::UserDefaults::standard().set(EventInstance::DeleteRenderThumbsDefault, true);
    platform::UserDefaults::standard().set(EventInstance::DisplayYellowTriangleDefault, true);
    // The event holds its own copy of the setting and takes over the change through the event
    // loop, so the test waits for it and does not check at once.
    EXPECT_TRUE(test::waitUntil([&] { return event->deleteThumbnailRenderFiles(); }));
    EXPECT_TRUE(event->displayYellowWarnings());
    EXPECT_EQ(library->size(K::Render), 570u);
    // The defaults outlive this test, so the keys are removed to keep later events from starting
    // with these values.
    platform::UserDefaults::standard().remove(EventInstance::DeleteRenderThumbsDefault);
    platform::UserDefaults::standard().remove(EventInstance::DisplayYellowTriangleDefault);
}

TEST_F(EventInstanceTest, TearDownTwiceIsHarmless)
{
    LibraryFixture fixture(m_dir.path(), QStringLiteral("A"));
    fixture.addEvent(QStringLiteral("Day 1"));
    const auto library = makeLibrary(fixture);
    library->tearDown();
    library->tearDown();
    EXPECT_TRUE(library->isTornDown());
    // The library still lists its event after being torn down, so the event can be torn down on
    // its own as well.
    const auto event = onlyEvent(*library);
    ASSERT_TRUE(event);
    event->tearDown();
    EXPECT_EQ(event->getCurrentPath(), event->fullPath()); // no longer followed
}

} // namespace
} // namespace qy
