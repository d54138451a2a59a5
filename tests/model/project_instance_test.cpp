/*
 * Tests projects through a library laid out in a temporary folder and opened over a fake volume
 * whose online state a test can switch. A test adds its project folders first and then calls
 * makeEvent(), which opens the library and hands back its single event; projects are reached
 * through that event's projectList(). The tests cover keeping the list in step with the folders on
 * disk, archiving and decoding, searching, and filling a row. Folder, volume and library belong to
 * the test fixture, so they outlast the event and project pointers held in a test body.
 */
#include "fixtures/fake_volume.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "recording_row_view.h"
#include "model/event_instance.h"
#include "model/event_project_list.h"
#include "model/library_instance.h"
#include "model/project_instance.h"
#include "model/search_condition.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace qy {
namespace {

using test::EventFixture;
using test::FakeVolume;
using test::FixtureFiles;
using test::LibraryFixture;

class ProjectInstanceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp() makes googletest skip the test body, so no library is built
        // on an invalid folder.
        ASSERT_TRUE(m_dir.isValid());
        // Done before each test, so the class is registered by the time the round trip test
        // archives and decodes an event.
        EventInstance::registerArchiveClass();
        m_volume = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Disk"));
        m_fixture = std::make_unique<LibraryFixture>(m_dir.path(), QStringLiteral("A"));
        m_day = std::make_unique<EventFixture>(m_fixture->addEvent(QStringLiteral("Day 1")));
    }

    // Reads the library as it stands on disk, so projects a test wants from the start have to be
    // added before this call. Answers null unless the library has exactly one event, which is why
    // callers check the result with ASSERT_NE before using it.
    std::shared_ptr<EventInstance> makeEvent()
    {
        // The library path is passed relative to the volume's mount point: with the folder /tmp/x
        // and a library at /tmp/x/Lib, mid(6) leaves /Lib, leading slash included. The library is
        // kept in a member so that it lives on after this function returns.
        m_library = LibraryInstance::create(m_fixture->path().mid(m_dir.path().size()), m_volume);
        const auto events = m_library->events();
        return events.size() == 1 ? events.front() : nullptr;
    }

    // Sorted, so that comparisons do not depend on the order in which the list holds its projects;
    // expected lists have to be written in sorted order too.
    static QStringList names(const EventInstance& event)
    {
        QStringList list;
        for (const auto& project : event.projectList().projects())
            list << project->pathFromEvent();
        list.sort();
        return list;
    }

    // Members are destroyed in reverse order, so the library goes first and the temporary folder,
    // which deletes the files, goes last. Keep the folder at the top.
    QTemporaryDir m_dir;
    std::shared_ptr<FakeVolume> m_volume;
    std::unique_ptr<LibraryFixture> m_fixture;
    std::unique_ptr<EventFixture> m_day;
    std::shared_ptr<LibraryInstance> m_library;
};

TEST_F(ProjectInstanceTest, TheProjectListFollowsTheProjectFoldersOfTheEvent)
{
    m_day->addProject(QStringLiteral("Cut 1"));
    m_day->addProject(QStringLiteral("Cut 2"));
    // Added by the same call as the two cuts, yet expected to be left out because of the leading
    // dot.
    m_day->addProject(QStringLiteral(".Hidden Cut"));
    FixtureFiles::makeFolder(m_day->path() + QStringLiteral("/Media Folder")); // no database: not a project
    const auto event = makeEvent();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(names(*event), (QStringList {QStringLiteral("Cut 1"), QStringLiteral("Cut 2")}));
    // Takes whichever of the two entries is Cut 1, since the order of the list is not relied on.
    const auto cut1 = event->projectList().projects().at(0)->pathFromEvent() == QStringLiteral("Cut 1")
        ? event->projectList().projects().at(0)
        : event->projectList().projects().at(1);
    EXPECT_EQ(cut1->fullPath(), m_day->path() + QStringLiteral("/Cut 1"));
    EXPECT_TRUE(cut1->lastModified().isValid());
    EXPECT_FALSE(cut1->missing());
    cut1->setNotes(QStringLiteral("Kept"));

    // Renamed: the same project under its new name; removed: dropped; new: made.
    ASSERT_TRUE(QDir().rename(m_day->path() + QStringLiteral("/Cut 1"), m_day->path() + QStringLiteral("/Final Cut")));
    ASSERT_TRUE(QDir(m_day->path() + QStringLiteral("/Cut 2")).removeRecursively());
    m_day->addProject(QStringLiteral("Cut 3"));
    // One pass has to take up all three changes. Cut 1 and Cut 2 are gone while Final Cut and Cut
    // 3 have appeared, so the rename must be told apart from a removal next to a new folder.
    event->handlePotentialProjectChanges();
    EXPECT_EQ(names(*event), (QStringList {QStringLiteral("Cut 3"), QStringLiteral("Final Cut")}));
    // cut1 was fetched before the rename. That its own path now reads Final Cut shows that the
    // existing object was carried over rather than replaced, and the notes check shows that the
    // pass did not reset it.
    EXPECT_EQ(cut1->pathFromEvent(), QStringLiteral("Final Cut"));
    EXPECT_EQ(cut1->displayName(), QStringLiteral("Final Cut"));
    EXPECT_EQ(cut1->notes(), QStringLiteral("Kept"));

    // Passes from several threads at once make one project per folder.
    m_day->addProject(QStringLiteral("Cut 4"));
    std::vector<std::thread> threads;
    // Cut 4 is the one folder not yet in the list, so several threads may find it new at the same
    // moment. A project made twice would show as a second Cut 4 in names().
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&event] { event->projectList().update(event); });
    // Joined before the list is read and before event, which the threads capture by reference,
    // goes out of scope. Destroying a thread that is still joinable would end the program.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(names(*event), (QStringList {QStringLiteral("Cut 3"), QStringLiteral("Cut 4"), QStringLiteral("Final Cut")}));
}

TEST_F(ProjectInstanceTest, AProjectRoundTripsItsKeysAndKeepsThemWhileOffline)
{
    m_day->addProject(QStringLiteral("Cut 1"));
    const auto event = makeEvent();
    ASSERT_NE(event, nullptr);
    const auto project = event->projectList().projects().at(0);
    project->setInfoString(QStringLiteral("00:01:00:00 - 1920 x 1080 - 25p"));
    project->setNotes(QStringLiteral("Director's cut"));
    project->setMediaIdentifier(QStringLiteral("SEQ-1"));
    project->setExports({QVariantMap {{QStringLiteral("title"), QStringLiteral("Trailer")}}});

    // The whole event is archived, not the project alone, so the decoded project arrives inside a
    // decoded event and its link back can be checked as well.
    const Result<QByteArray> data = platform::KeyedArchiver::archivedData(event);
    ASSERT_TRUE(data) << data.error().toStdString();
    const Result<std::shared_ptr<EventInstance>> decoded = platform::KeyedUnarchiver::unarchivedObject<EventInstance>(*data);
    ASSERT_TRUE(decoded) << decoded.error().toStdString();
    const auto projects = (*decoded)->projectList().projects();
    ASSERT_EQ(projects.size(), 1u);
    const auto copy = projects.front();
    // The link must lead to the decoded event, not to the one that was archived.
    EXPECT_EQ(copy->event(), *decoded);
    EXPECT_EQ(copy->pathFromEvent(), QStringLiteral("Cut 1"));
    EXPECT_EQ(copy->displayName(), QStringLiteral("Cut 1"));
    EXPECT_EQ(copy->lastModified(), project->lastModified());
    EXPECT_EQ(copy->infoString(), project->infoString());
    EXPECT_EQ(copy->notes(), project->notes());
    EXPECT_EQ(copy->mediaIdentifier(), QStringLiteral("SEQ-1"));
    EXPECT_EQ(copy->exports(), project->exports());

    // Offline: the archived facts stay, nothing is missing.
    m_volume->setOnline(false);
    // Runs the event's reaction to the volume going away; the values set above must survive it.
    // missing() and offlineState() are separate answers: here the first stays false while the
    // second is true.
    event->reactToOnlineStatus();
    EXPECT_EQ(project->infoString(), QStringLiteral("00:01:00:00 - 1920 x 1080 - 25p"));
    EXPECT_FALSE(project->missing());
    EXPECT_TRUE(project->offlineState());
    EXPECT_EQ(project->icon(), QStringLiteral("project-introuvable-or-disconnected"));
    EXPECT_EQ(project->commentImage(), QStringLiteral("comment-on"));
    EXPECT_EQ(project->totalSizeForSort() + project->potentialGainForSort(), 0u);
}

TEST_F(ProjectInstanceTest, SearchMatchesNameNotesAndExportNames)
{
    m_day->addProject(QStringLiteral("Wedding Cut"));
    const auto event = makeEvent();
    ASSERT_NE(event, nullptr);
    const auto project = event->projectList().projects().at(0);
    project->setNotes(QStringLiteral("Colour graded"));
    // Three shapes of export: a title nested under meta, a file path in a resultStr list, and a
    // map with neither. The cases below find the first two, while the text of the third is not
    // taken for a name.
    project->setExports({
        QVariantMap {{QStringLiteral("meta"), QVariantMap {{QStringLiteral("TITLE"), QStringLiteral("Teaser")}}}},
        QVariantMap {{QStringLiteral("resultStr"), QVariantList {QStringLiteral("/Exports/Résumé Final.mov")}}},
        QVariantMap {{QStringLiteral("other"), QStringLiteral("no name")}},
    });

    struct Case {
        const char* text;
        bool name, comment, exported;
    };
    SearchCondition condition;
    // A fresh condition has every scope switched off, so each field to be searched has to be
    // switched on.
    condition.setSearchProjectNames(true);
    condition.setSearchProjectNotes(true);
    condition.setSearchExportedNames(true);
    // The same project and condition serve all cases, so each update must also clear what the one
    // before left: after "wedding" sets the name flag, "GRADED" has to turn it off again. "resume
    // final" finds "Résumé Final.mov" because case and accents are ignored.
    for (const Case& c : {Case {"wedding", true, false, false}, Case {"GRADED", false, true, false},
                          Case {"teaser", false, false, true}, Case {"resume final", false, false, true},
                          Case {"no name", false, false, false}, Case {"", false, false, false}}) {
        condition.setText(QString::fromUtf8(c.text));
        // Besides answering whether anything matched, this call stores the result for each field
        // in the project, so it has to come before the three checks that read them.
        const bool any = project->updateSearchCondition(condition);
        EXPECT_EQ(any, c.name || c.comment || c.exported) << c.text;
        EXPECT_EQ(project->searchMatchesName(), c.name) << c.text;
        EXPECT_EQ(project->searchMatchesComment(), c.comment) << c.text;
        EXPECT_EQ(project->searchMatchesExport(), c.exported) << c.text;
    }
    EXPECT_EQ(ProjectInstance::exportName({}), QString());
}

TEST_F(ProjectInstanceTest, TheRowShowsNameInfoImagesAndDateGreyedWhileOffline)
{
    m_day->addProject(QStringLiteral("Wedding Cut"));
    const auto event = makeEvent();
    ASSERT_NE(event, nullptr);
    const auto project = event->projectList().projects().at(0);
    project->setInfoString(QStringLiteral("1920x1080 25p"));
    project->setNotes(QStringLiteral("Colour graded"));

    test::RecordingRowView row;
    project->updateRow(row);
    EXPECT_EQ(row.icon, QStringLiteral("project"));
    EXPECT_EQ(row.name, QStringLiteral("Wedding Cut"));
    EXPECT_FALSE(row.editable);
    EXPECT_TRUE(row.nameAccessible);
    EXPECT_EQ(row.label, QStringLiteral("1920x1080 25p"));
    EXPECT_EQ(row.commentImage, QStringLiteral("comment-on"));
    EXPECT_EQ(row.exportsImage, QStringLiteral("shared-off"));
    EXPECT_EQ(row.modified, project->lastModified());

    m_volume->setOnline(false);
    // The event is not told about the change here, so updateRow() itself has to pick up the
    // volume's new state. The row is reused: nameAccessible was true above and turns false only if
    // it is written again.
    project->updateRow(row);
    EXPECT_EQ(row.icon, QStringLiteral("project-introuvable-or-disconnected"));
    EXPECT_FALSE(row.nameAccessible);
    EXPECT_FALSE(row.labelAccessible);
    EXPECT_FALSE(row.modifiedAccessible);
}

} // namespace
} // namespace qy
