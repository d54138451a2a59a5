/*
 * Checks what a library shows of itself and how it answers edits: its name on disk, the row it
 * fills, its icons and byte counts, and the outcome of a search. Each test works on a real bundle
 * in a temporary folder that a fake volume presents as a disk, so a rename can be checked on the
 * file system and the disk can be taken offline at will. Two outputs are caught on the way: beeps,
 * counted through a handler installed for the test, and change notifications, counted by a
 * recorder. Rows are filled into a recording view whose fields are then compared. The search tests
 * build on the same fixture, adding events, a project and notes before they run a condition
 * through the library.
 */
#include "fixtures/fake_volume.h"
#include "fixtures/library_fixture.h"
#include "fixtures/notification_recorder.h"
#include "model/byte_count_format.h"
#include "model/event_instance.h"
#include "model/event_presentation.h"
#include "model/event_project_list.h"
#include "model/library_instance.h"
#include "model/model_notifications.h"
#include "model/project_instance.h"
#include "model/search_condition.h"
#include "platform/user_defaults.h"
#include "recording_row_view.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qy {
namespace {

using test::EventFixture;
using test::FakeVolume;
using test::LibraryFixture;
using test::NotificationRecorder;
using test::RecordingRowView;

// The address to compare a notification's sender with. A library is also a BargraphDataSource, and
// an object's bases can lie at different addresses, so the cast to RootItem has to come before the
// pointer decays to void.
const void* sender(const std::shared_ptr<LibraryInstance>& library)
{
    return static_cast<const RootItem*>(library.get());
}

class LibraryPresentationTest : public testing::Test {
protected:
    // The volume is mounted at the temporary folder and the bundle lies one folder below it, at
    // "/Edit/Trip.fcpbundle".
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_volume = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Disk"));
        m_fixture.emplace(m_dir.path() + QStringLiteral("/Edit"), QStringLiteral("Trip"));
        LibraryInstance::setBeepHandler([this] { ++m_beeps; });
    }
    // The handler is static and captures this fixture, so it has to go before the fixture does;
    // otherwise a later beep would count into a destroyed object.
    void TearDown() override { LibraryInstance::setBeepHandler(nullptr); }

    // Opens the bundle by its path within the volume: cutting the mount point's length off the
    // full path leaves "/Edit/Trip.fcpbundle". Tests put their events, settings and markers in the
    // fixture before they call this.
    std::shared_ptr<LibraryInstance> makeLibrary()
    {
        return LibraryInstance::create(m_fixture->path().mid(m_dir.path().size()), m_volume);
    }

    // Declared first so that it is destroyed last, after the volume and the fixture that refer to
    // the folder.
    QTemporaryDir m_dir;
    std::shared_ptr<FakeVolume> m_volume;
    std::optional<LibraryFixture> m_fixture;
    int m_beeps = 0;
};

TEST_F(LibraryPresentationTest, RenamingTheRowRenamesTheBundle)
{
    m_fixture->addEvent(QStringLiteral("Day 1"));
    const auto library = makeLibrary();
    const QString edit = m_dir.path() + QStringLiteral("/Edit/");
    NotificationRecorder recorder;

    // The name the bundle already has, typed with its extension, is no change: nothing moves and
    // no notification is sent.
    library->setDisplayName(QStringLiteral("Trip.fcpbundle"));
    EXPECT_TRUE(QFileInfo::exists(edit + QStringLiteral("Trip.fcpbundle")));
    EXPECT_EQ(recorder.count(ModelNotifications::RootItemChanged, sender(library)), 0);

    library->setDisplayName(QStringLiteral("Trip 2"));
    EXPECT_TRUE(QFileInfo::exists(edit + QStringLiteral("Trip 2.fcpbundle")));
    EXPECT_FALSE(QFileInfo::exists(edit + QStringLiteral("Trip.fcpbundle")));
    EXPECT_EQ(library->displayName(), QStringLiteral("Trip 2"));
    EXPECT_EQ(library->fullPath(), edit + QStringLiteral("Trip 2.fcpbundle"));
    // The events follow the bundle: their paths start with its new name.
    EXPECT_EQ(library->events().front()->fullPath(), edit + QStringLiteral("Trip 2.fcpbundle/Day 1"));
    // The recorder has listened since before the first call, so the one notification counted here
    // covers both renames.
    EXPECT_EQ(recorder.count(ModelNotifications::RootItemChanged, sender(library)), 1);
    EXPECT_EQ(m_beeps, 0);
}

TEST_F(LibraryPresentationTest, RefusedNamesBeepAndKeepTheBundle)
{
    // Occupies the name "Taken" in the same folder, for the last of the refused names.
    LibraryFixture other(m_dir.path() + QStringLiteral("/Edit"), QStringLiteral("Taken"));
    const auto library = makeLibrary();
    const struct {
        const char* what;
        QString name;
    } refused[] = {
        { "empty", QStringLiteral("") },
        { "only the extension", QStringLiteral(".fcpbundle") },
        { "a path", QStringLiteral("../Elsewhere") },
        { "a slash", QStringLiteral("a/b") },
        { "dot dot", QStringLiteral("..") },
        { "an existing library", QStringLiteral("Taken") },
    };
    // Raised once per case before the comparison, so each refused name has to beep exactly once; a
    // silent or a double beep shows at the case that caused it.
    int beeps = 0;
    for (const auto& c : refused) {
        library->setDisplayName(c.name);
        EXPECT_EQ(m_beeps, ++beeps) << c.what;
        EXPECT_EQ(library->displayName(), QStringLiteral("Trip")) << c.what;
        EXPECT_TRUE(QFileInfo::exists(m_fixture->path())) << c.what;
    }
    // The library that was in the way still has its settings, so it was neither replaced nor
    // emptied.
    EXPECT_TRUE(QFileInfo::exists(other.path() + QStringLiteral("/Settings.plist")));
}

// With the disk away there is no bundle to rename: the new name is kept in the model, the folder
// stays as it was, and this is not a refusal, so no beep.
TEST_F(LibraryPresentationTest, OfflineTheNameIsOnlyStored)
{
    const auto library = makeLibrary();
    m_volume->setOnline(false);
    library->setDisplayName(QStringLiteral("Elsewhere"));
    EXPECT_EQ(library->displayName(), QStringLiteral("Elsewhere"));
    EXPECT_TRUE(QFileInfo::exists(m_fixture->path()));
    EXPECT_EQ(m_beeps, 0);
}

TEST_F(LibraryPresentationTest, FillsItsRowFromItsState)
{
    const auto library = makeLibrary();
    RecordingRowView row;
    library->updateRow(row);
    EXPECT_EQ(row.icon, QStringLiteral("library"));
    EXPECT_EQ(row.name, QStringLiteral("Trip"));
    EXPECT_TRUE(row.editable);
    EXPECT_TRUE(row.nameAccessible);
    // The label is the volume's name followed by the folder that holds the bundle, without the
    // bundle itself.
    EXPECT_EQ(row.label, QStringLiteral("Disk/Edit"));
    EXPECT_EQ(row.commentImage, QStringLiteral("comment-off"));
    EXPECT_EQ(row.exportsImage, QStringLiteral("shared-off"));
    EXPECT_EQ(row.closedImage, QStringLiteral("pictos-closed"));
    EXPECT_EQ(row.openedImage, QStringLiteral("pictos-opened"));
    EXPECT_FALSE(row.openButton);
    EXPECT_FALSE(row.externalMediaButton);
    EXPECT_EQ(row.externalMediaImage, QStringLiteral("picto-attention"));
    EXPECT_TRUE(row.menuEnabled);
    // Compared through the same formatter, so the test ties the text to the library's own sum and
    // not to a fixed number.
    EXPECT_EQ(row.gain, formatFileByteCount(library->potentialGain()));
    for (GeneratedMediaKind kind : kGeneratedMediaKinds)
        EXPECT_TRUE(row.checkboxes[kind].visible);
    // The view hands back the bar graph's source through lock(), and it has to be this library,
    // seen as its BargraphDataSource base.
    EXPECT_EQ(row.barGraph.lock().get(), static_cast<const BargraphDataSource*>(library.get()));
    EXPECT_TRUE(row.barGraphAccessible);

    // The same row is filled again, so going offline must actively overwrite what the first pass
    // set: editable, for one, was true above and has to turn false.
    m_volume->setOnline(false);
    library->updateRow(row);
    EXPECT_EQ(row.icon, QStringLiteral("library-disconnected"));
    EXPECT_EQ(row.commentImage, QStringLiteral("comment-offsansplus"));
    EXPECT_FALSE(row.editable);
    EXPECT_FALSE(row.nameAccessible);
    EXPECT_FALSE(row.labelAccessible);
    EXPECT_FALSE(row.totalSizeAccessible);
    EXPECT_FALSE(row.gainAccessible);
    EXPECT_FALSE(row.barGraphAccessible);
}

// While a copy or move is under way its row names it, its disclosure is the
// cancel button, whatever the search, and its name cannot be edited; after
// it the row is as it was.
TEST_F(LibraryPresentationTest, ABusyLibraryShowsItsOperationAndItsCancel)
{
    const auto library = makeLibrary();
    // A search is active during the operation, to show that the cancel icon wins over the search's
    // own disclosure icons.
    SearchCondition condition;
    condition.setText(QStringLiteral("zzz"));
    library->updateSearchCondition(condition);
    library->setOperationInProgress(QStringLiteral("Moving library..."));
    EXPECT_EQ(library->displayNameWithAction(), QStringLiteral("Trip - Moving library..."));
    EXPECT_EQ(library->closedDisclosureIcon(), QStringLiteral("picto-cancel"));
    EXPECT_EQ(library->openedDisclosureIcon(), QStringLiteral("picto-cancel"));
    RecordingRowView row;
    library->updateRow(row);
    EXPECT_EQ(row.name, QStringLiteral("Trip - Moving library..."));
    EXPECT_FALSE(row.editable);
    EXPECT_EQ(row.closedImage, QStringLiteral("picto-cancel"));
    EXPECT_EQ(row.operation, QStringLiteral("Moving library..."));

    // An empty text ends the operation. The row is reused, so its operation text must be written
    // back to empty too.
    library->setOperationInProgress({});
    library->updateRow(row);
    EXPECT_EQ(row.name, QStringLiteral("Trip"));
    EXPECT_TRUE(row.editable);
    EXPECT_EQ(row.closedImage, QStringLiteral("pictos-closed"));
    EXPECT_EQ(row.openedImage, QStringLiteral("pictos-opened"));
    EXPECT_EQ(row.operation, QString());

    // A rename waiting for its disk cannot be cancelled: the row keeps its
    // name and triangle, and only the name's editing waits.
    library->setOperationInProgress(QStringLiteral("Renaming..."), false);
    library->updateRow(row);
    EXPECT_EQ(row.name, QStringLiteral("Trip"));
    EXPECT_FALSE(row.editable);
    EXPECT_EQ(row.closedImage, QStringLiteral("pictos-closed"));
    EXPECT_EQ(row.operation, QString());
}

// A cache folder name and a location in the settings make the cache external, though no such
// folder is created here. Render, Shared and Flow then lose their checkboxes, while HQ and Proxy
// keep theirs.
TEST_F(LibraryPresentationTest, AnExternalCacheHidesItsKinds)
{
    m_fixture->writeSettings({ { QStringLiteral("libraryID"), QStringLiteral("L") },
                               { QStringLiteral("cacheFolderName"), QStringLiteral("Trip.fcpcache") },
                               { QStringLiteral("cacheLocation"), QByteArray("somewhere") } });
    const auto library = makeLibrary();
    ASSERT_TRUE(library->hasExternalCache());
    RecordingRowView row;
    library->updateRow(row);
    EXPECT_TRUE(row.checkboxes[GeneratedMediaKind::HQ].visible);
    EXPECT_TRUE(row.checkboxes[GeneratedMediaKind::Proxy].visible);
    EXPECT_FALSE(row.checkboxes[GeneratedMediaKind::Render].visible);
    EXPECT_FALSE(row.checkboxes[GeneratedMediaKind::Shared].visible);
    EXPECT_FALSE(row.checkboxes[GeneratedMediaKind::Flow].visible);
}

// Units step by 1000 and the precision grows with them. Kilobytes are whole, so 1500 rounds to 2
// KB, and 999600 would round to 1000 KB and is carried over to 1 MB. Larger units keep decimals:
// 1.5 MB, 2.25 GB. A gain whose first amount is zero shows the second alone; otherwise both
// appear, split by a slash.
TEST_F(LibraryPresentationTest, GainTextAndByteCounts)
{
    EXPECT_EQ(formatFileByteCount(0), QStringLiteral("Zero KB"));
    EXPECT_EQ(formatFileByteCount(1), QStringLiteral("1 byte"));
    EXPECT_EQ(formatFileByteCount(999), QStringLiteral("999 bytes"));
    EXPECT_EQ(formatFileByteCount(1500), QStringLiteral("2 KB"));
    EXPECT_EQ(formatFileByteCount(999600), QStringLiteral("1 MB"));
    EXPECT_EQ(formatFileByteCount(1500000), QStringLiteral("1.5 MB"));
    EXPECT_EQ(formatFileByteCount(2250000000ull), QStringLiteral("2.25 GB"));
    EXPECT_EQ(formatGain(0, 1500000), QStringLiteral("1.5 MB"));
    EXPECT_EQ(formatGain(1000, 1500000), QStringLiteral("1 KB / 1.5 MB"));
}

// The states pile up without being undone, which shows their precedence: missing wins over the
// marker's icon, and an offline disk wins over missing. Notes show as "comment-on" even while the
// disk is offline.
TEST_F(LibraryPresentationTest, ImagesFollowTheState)
{
    m_fixture->addKwenMarker();
    const auto library = makeLibrary();
    EXPECT_EQ(library->icon(), QStringLiteral("ephemeral"));
    library->setMissing(true);
    EXPECT_EQ(library->icon(), QStringLiteral("library-introuvable"));
    m_volume->setOnline(false);
    EXPECT_EQ(library->icon(), QStringLiteral("library-disconnected"));
    library->setNotes(QStringLiteral("note"));
    EXPECT_EQ(library->commentImage(), QStringLiteral("comment-on"));
}

// Adds something for each search scope to find: two events, a project in one of them, and a
// comment on the library. The notes use full-width letters and an accent, so plain "client: cafe"
// finds them only if width, case and accents are all ignored.
class LibrarySearchTest : public LibraryPresentationTest {
protected:
    void SetUp() override
    {
        LibraryPresentationTest::SetUp();
        EventFixture day = m_fixture->addEvent(QStringLiteral("Beach Day"));
        day.addProject(QStringLiteral("Sunset Cut"));
        m_fixture->addEvent(QStringLiteral("Mountains"));
        m_library = makeLibrary();
        ASSERT_EQ(m_library->events().size(), 2u);
        m_library->setNotes(QStringLiteral("Ｃｌｉｅｎｔ: Café"));
    }

    // Looks an event up by its displayed name and gives null if there is none. Callers use the
    // result at once, so they must pass a name made in SetUp.
    std::shared_ptr<EventInstance> event(const QString& name)
    {
        for (const auto& event : m_library->events()) {
            if (event->displayName() == name)
                return event;
        }
        return nullptr;
    }

    SearchCondition m_condition;
    std::shared_ptr<LibraryInstance> m_library;
};

TEST_F(LibrarySearchTest, EachScopeFlagFindsItsField)
{
    // The first bool is what the update returns; the other three tell where the match was found.
    // An event or project match counts as a child match, not as a name match of the library.
    const struct {
        const char* what;
        QString text;
        void (SearchCondition::*flag)(bool);
        bool matches, name, comment, child;
    } cases[] = {
        { "library name", QStringLiteral("TRIP"), &SearchCondition::setSearchLibraryNames, true, true, false, false },
        { "library name, flag off", QStringLiteral("TRIP"), &SearchCondition::setSearchEventNames, false, false, false, false },
        { "library comment, width and accents", QStringLiteral("client: cafe"), &SearchCondition::setSearchLibraryComments, true, false, true, false },
        { "event name", QStringLiteral("beach"), &SearchCondition::setSearchEventNames, true, false, false, true },
        { "project name", QStringLiteral("sunset"), &SearchCondition::setSearchProjectNames, true, false, false, true },
        { "nothing", QStringLiteral("zzz"), &SearchCondition::setSearchLibraryNames, false, false, false, false },
    };
    for (const auto& c : cases) {
        // A new condition per case keeps one scope flag on at a time. The library is shared by the
        // cases, so every update must also drop the previous result: "TRIP" matches the name in
        // the first case and must not in the second.
        SearchCondition condition;
        condition.setText(c.text);
        (condition.*c.flag)(true);
        EXPECT_EQ(m_library->updateSearchCondition(condition), c.matches) << c.what;
        EXPECT_EQ(m_library->searchMatchesName(), c.name) << c.what;
        EXPECT_EQ(m_library->searchMatchesComment(), c.comment) << c.what;
        EXPECT_EQ(m_library->searchMatchesChild(), c.child) << c.what;
        // The search icon appears only for a match below the library, which a closed row would
        // hide; a match on its own name or comment leaves the plain triangle.
        EXPECT_EQ(m_library->closedDisclosureIcon(), c.child ? QStringLiteral("pictos-closed-search") : QStringLiteral("pictos-closed"));
    }
    m_condition.setText(QStringLiteral("beach"));
    m_condition.setSearchEventNames(true);
    m_library->updateSearchCondition(m_condition);
    // The library passes the condition down, so each event holds its own result: "beach" marks one
    // of the two.
    EXPECT_TRUE(event(QStringLiteral("Beach Day"))->presentation().searchMatchesName());
    EXPECT_FALSE(event(QStringLiteral("Mountains"))->presentation().searchMatchesName());
}

TEST_F(LibrarySearchTest, AnEmptyTextMatchesWithEveryFlagCleared)
{
    m_condition.setText(QStringLiteral("beach"));
    m_condition.setSearchEventNames(true);
    m_condition.setSearchLibraryNames(true);
    // "beach" is found in an event and not in "Trip", which leaves the child flag and the event's
    // name flag set for the empty text to clear.
    ASSERT_TRUE(m_library->updateSearchCondition(m_condition));
    m_condition.setText(QString());
    // An empty text filters nothing out, so it counts as a match, yet no field is marked as found.
    EXPECT_TRUE(m_library->updateSearchCondition(m_condition));
    EXPECT_FALSE(m_library->searchMatchesName());
    EXPECT_FALSE(m_library->searchMatchesChild());
    EXPECT_FALSE(m_library->searchMatchesComment());
    EXPECT_FALSE(m_library->searchMatchesExport());
    EXPECT_FALSE(event(QStringLiteral("Beach Day"))->presentation().searchMatchesName());
}

TEST_F(LibrarySearchTest, AnExportMatchShowsOnlyWhenTheLibraryHasExports)
{
    const auto beach = event(QStringLiteral("Beach Day"));
    const auto project = beach->projectList().projects().front();
    // The export is given to the project alone; the has-exports state of the event and the library
    // is not touched by the test at this point.
    project->setExports({ QVariantMap { { QStringLiteral("title"), QStringLiteral("Holiday reel") },
                                        { QStringLiteral("type"), QStringLiteral("export") } } });
    m_condition.setText(QStringLiteral("reel"));
    m_condition.setSearchExportedNames(true);
    ASSERT_TRUE(m_library->updateSearchCondition(m_condition));
    EXPECT_TRUE(m_library->searchMatchesExport());
    EXPECT_TRUE(beach->presentation().searchMatchesExport());
    EXPECT_EQ(m_library->exportsImage(), QStringLiteral("shared-off")) << "the library's sums know of no export yet";
    // With its has-exports flag set as well, the event has both conditions for the search variant
    // of the image: it has exports and one of them matched.
    beach->setHasExports(true);
    EXPECT_EQ(beach->presentation().exportsImage(*beach), QStringLiteral("shared-on-search"));
}

} // namespace
} // namespace qy
