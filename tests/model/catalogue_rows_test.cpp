/*
 * Checks what two kinds of catalogue row show: a group of external media files, and the
 * placeholder standing in for a library's cache. SetUp builds a library on one fake volume and a
 * media group on another, so a text naming the wrong volume fails. The tests change the group,
 * call updateUI to refresh its info text, then read it back directly or through updateRow, which
 * fills a RecordingRowView. Searching goes through updateSearchCondition, whose result is compared
 * with the marks left on the group and its file references.
 */
#include "fixtures/fake_volume.h"
#include "fixtures/library_fixture.h"
#include "model/external_file_reference.h"
#include "model/external_media_group_instance.h"
#include "model/library_instance.h"
#include "model/placeholder_instance.h"
#include "model/search_condition.h"
#include "recording_row_view.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qy {
namespace {

using test::FakeVolume;
using test::LibraryFixture;
using test::RecordingRowView;

class CatalogueRowsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_libraryVolume = std::make_shared<FakeVolume>(m_dir.path(), QStringLiteral("Studio"));
        m_mediaVolume = std::make_shared<FakeVolume>(QStringLiteral("/media/rushes"), QStringLiteral("Rushes"));
        LibraryFixture fixture(m_dir.path(), QStringLiteral("Trip"));
        // The library is given by its path within the volume, so the volume root is cut off the
        // front: root "/tmp/x" and library "/tmp/x/L" leave "/L".
        m_library = LibraryInstance::create(fixture.path().mid(m_dir.path().size()), m_libraryVolume);
        m_group = std::make_shared<ExternalMediaGroupInstance>();
        m_group->setVolume(m_mediaVolume);
        m_group->setLibrary(m_library);
    }

    // The name is set before the reference joins the group. Callers that drop the result still
    // expect the group to list the file, but the info text is read only after a later updateUI.
    std::shared_ptr<ExternalFileReference> reference(const QString& leaf)
    {
        auto reference = std::make_shared<ExternalFileReference>();
        reference->setInternalLeafName(leaf);
        m_group->addFileReference(reference);
        return reference;
    }

    // Declared first and so destroyed last: the folder is removed only after the members below
    // have let go of the library and volumes.
    QTemporaryDir m_dir;
    std::shared_ptr<FakeVolume> m_libraryVolume;
    std::shared_ptr<FakeVolume> m_mediaVolume;
    std::shared_ptr<LibraryInstance> m_library;
    std::shared_ptr<ExternalMediaGroupInstance> m_group;
};

TEST_F(CatalogueRowsTest, AnExternalMediaGroupShowsItsFilesAndSize)
{
    EXPECT_EQ(m_group->displayName(), QStringLiteral("External files for Trip (located on Studio)"));
    // The location in brackets is that of the library, Studio, not of the media volume. Once the
    // group is linked to a filtered library, both the library and its location drop out of the
    // name.
    m_group->setLinkedToFilteredLibrary(true);
    EXPECT_EQ(m_group->displayName(), QStringLiteral("External media files"));

    // With no files the text is a single plain run; the second run, which carries the link to the
    // files, appears only once there is something to list.
    m_group->updateUI();
    InfoText info = m_group->infoString();
    ASSERT_EQ(info.runs.size(), 1u);
    EXPECT_EQ(info.plainText(), QStringLiteral("on Rushes, 0 external media"));
    EXPECT_FALSE(info.runs[0].link);

    reference(QStringLiteral("A.mov"));
    reference(QStringLiteral("B.mov"));
    m_group->updateUI();
    // Sizes are shown in decimal units: 5000000 bytes divided by 1000000 is "5 MB".
    m_group->setTotalSize(5000000);
    info = m_group->infoString();
    ASSERT_EQ(info.runs.size(), 2u);
    EXPECT_EQ(info.plainText(), QStringLiteral("on Rushes, 2 external media"));
    ASSERT_TRUE(info.runs[1].link);
    EXPECT_EQ(info.runs[1].link->title, QStringLiteral("External media"));
    EXPECT_TRUE(info.runs[1].link->showInFinder);
    EXPECT_EQ(info.runs[1].link->refs.size(), 2u);

    RecordingRowView row;
    m_group->updateRow(row);
    EXPECT_EQ(row.icon, QStringLiteral("files"));
    EXPECT_FALSE(row.editable);
    EXPECT_EQ(row.totalSize, QStringLiteral("5 MB"));
    // The row holds its graph weakly, so it has to be locked, and the lock fails if the graph's
    // owner is gone.
    const auto graph = row.barGraph.lock();
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->barGraphTotalSize(), 5000000u);
    // External files count towards the total but belong to no generated kind, so both shares stay
    // at zero for each kind.
    for (GeneratedMediaKind kind : kGeneratedMediaKinds) {
        EXPECT_EQ(graph->barGraphKeptPercent(kind), 0.0);
        EXPECT_EQ(graph->barGraphDeletedPercent(kind), 0.0);
    }
    EXPECT_EQ(m_group->totalSizeForSort(), 5000000u);
    EXPECT_EQ(m_group->gain(), 0u);

    m_mediaVolume->setOnline(false);
    // The same row is filled again, so updateRow has to overwrite the icon and access flags left
    // from the online state. No updateUI is needed for the volume's change to show.
    m_group->updateRow(row);
    EXPECT_EQ(row.icon, QStringLiteral("files-disconnected"));
    EXPECT_FALSE(row.nameAccessible);
    EXPECT_FALSE(row.barGraphAccessible);
}

TEST_F(CatalogueRowsTest, AnExternalMediaGroupMatchesFileNames)
{
    const auto drone = reference(QStringLiteral("Drone_01.mov"));
    const auto crowd = reference(QStringLiteral("Crowd.mov"));
    m_group->updateUI();
    SearchCondition condition;
    condition.setText(QStringLiteral("drone"));
    EXPECT_FALSE(m_group->updateSearchCondition(condition)) << "file names are not searched";
    condition.setSearchMediaFileNames(true);
    // Lower-case "drone" finds "Drone_01.mov", so case is ignored. The group matches as soon as
    // one file does, while each reference keeps its own mark.
    EXPECT_TRUE(m_group->updateSearchCondition(condition));
    EXPECT_TRUE(m_group->searchMatchesMediaName());
    EXPECT_TRUE(drone->matchesSearch());
    EXPECT_FALSE(crowd->matchesSearch());
    EXPECT_TRUE(m_group->infoString().runs[1].highlighted);

    condition.setText(QString());
    // An empty text accepts the row again and resets the group's own flag, but the mark on the
    // reference stays as the last search left it.
    EXPECT_TRUE(m_group->updateSearchCondition(condition));
    EXPECT_FALSE(m_group->searchMatchesMediaName());
    EXPECT_TRUE(drone->matchesSearch()) << "the window clears the marks";
}

TEST_F(CatalogueRowsTest, APlaceholderIsAnOfflineRowWithNothingInIt)
{
    const auto placeholder = PlaceholderCacheInstance::create(m_library);
    EXPECT_EQ(placeholder->displayName(), QStringLiteral("Trip Cache"));
    EXPECT_EQ(placeholder->infoString(), QStringLiteral("Unknown location"));
    EXPECT_EQ(placeholder->icon(), QStringLiteral("cache-disconnected"));
    EXPECT_EQ(placeholder->library(), m_library);
    EXPECT_TRUE(placeholder->shouldBeDisplayed());
    EXPECT_TRUE(placeholder->offlineState());
    EXPECT_FALSE(placeholder->onlineState());
    EXPECT_FALSE(placeholder->normalState());
    EXPECT_FALSE(placeholder->missingState());
    EXPECT_EQ(placeholder->fullPath(), QStringLiteral("--"));
    // The four figures are checked as one sum: as none is negative, a zero sum means that each is
    // zero.
    EXPECT_EQ(placeholder->totalSizeForSort() + placeholder->potentialGainForSort() + placeholder->gain()
                  + placeholder->potentialGain(),
              0u);

    SearchCondition condition;
    EXPECT_TRUE(placeholder->updateSearchCondition(condition));
    condition.setText(QStringLiteral("Trip"));
    condition.setSearchLibraryNames(true);
    // The display name contains "Trip" and library names are searched, yet the row is refused: a
    // placeholder passes only while the condition has no text.
    EXPECT_FALSE(placeholder->updateSearchCondition(condition));

    RecordingRowView row;
    placeholder->updateRow(row);
    EXPECT_EQ(row.icon, QStringLiteral("cache-disconnected"));
    EXPECT_EQ(row.name, QStringLiteral("Trip Cache"));
    EXPECT_EQ(row.label, QStringLiteral("Unknown location"));
    EXPECT_FALSE(row.editable);
    EXPECT_FALSE(row.nameAccessible);
    EXPECT_FALSE(row.labelAccessible);
}

} // namespace
} // namespace qy
