/*
 * Checks that the rows of a SourcesModel stay in step with a catalogue watching real scratch
 * mounts. Each test mounts a disk, has the catalogue create its volume, gives it at least one
 * source and then builds the model with a fatal model tester attached. Changes made on the disk,
 * the volume or a source reach the rows later, so the tests wait for them, while the result of a
 * drop is read as soon as the call returns.
 */
#include "window/sources_model.h"

#include "catalogue/catalogue.h"
#include "fixtures/library_fixture.h"
#include "model/library_instance.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "volumes/source_instance.h"
#include "volumes/volume_instance.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qy {
namespace {

using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

class SourcesModelTest : public ::testing::Test {
protected:
    // GTEST_SKIP returns from here and the test body does not run, so no body has to expect a null
    // catalogue.
    void SetUp() override
    {
        if (!ScratchMount::available())
            GTEST_SKIP() << "the sources list is tested on real mounts, which need root";
        Catalogue::registerArchiveClasses();
        catalogue = Catalogue::create(data.path());
        catalogue->observeVolumes();
    }

    // The source joins the volume before the renumbering, so that it is among the sources
    // numbered. The order of -3 lies outside the positions, which count from 0, and is only held
    // until then. The tests expect a new source to end up last: A, B, C and D added in turn are
    // listed in that order.
    std::shared_ptr<SourceInstance> addFolderSource(
        const std::shared_ptr<VolumeInstance>& volume, const QString& pathFromMountPoint)
    {
        auto source = SourceInstance::create(volume, pathFromMountPoint);
        source->setUserSortOrder(-3);
        volume->addSource(source);
        catalogue->renumberSourcePositions();
        return source;
    }

    // Goes through index() and data(), so the tests compare the text a view would show.
    static QStringList names(const SourcesModel& model)
    {
        QStringList all;
        for (int row = 0; row < model.rowCount(); ++row)
            all << model.index(row).data().toString();
        return all;
    }

    // Declared before the catalogue, so the folder is deleted after the fixture has let go of the
    // catalogue stored in it.
    QTemporaryDir data;
    std::shared_ptr<Catalogue> catalogue;
};

// The rows follow sources added, reordered by a drop, and removed, and the
// volume going away, while the model tester checks every change.
TEST_F(SourcesModelTest, FollowsTheCatalogueThroughAddsDropsRemovalsAndUnmounts)
{
    auto disk = ScratchMount::ext4("Rushes", "Rushes");
    ASSERT_TRUE(disk);
    QDir().mkpath(disk->filePath("Clients/Alpha"));
    QDir().mkpath(disk->filePath("Clients/Beta"));
    auto volume = catalogue->createOrReturnVolumeForPath(disk->mountPoint());
    ASSERT_TRUE(volume);
    catalogue->createRootSourceForVolume(volume, true);

    SourcesModel model(catalogue);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The root source is older than the model, so its row has to be there without waiting.
    ASSERT_EQ(names(model), QStringList { "Rushes" });

    // Held across the drop below, to show that the rows are moved: a model reset would leave this
    // index invalid.
    QPersistentModelIndex root = model.index(0);
    auto alpha = addFolderSource(volume, "/Clients/Alpha/");
    auto beta = addFolderSource(volume, "/Clients/Beta/");
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 3; }));
    EXPECT_EQ(names(model), (QStringList { "Rushes", "Alpha", "Beta" }));
    const SourceRowState* row = model.rowState(1);
    ASSERT_TRUE(row);
    // A folder's row names its volume here, where the row of the volume itself shows the free
    // space.
    EXPECT_EQ(row->info, "Rushes");
    EXPECT_EQ(row->icon, SourceRowState::Icon::Folder);
    EXPECT_EQ(row->path, disk->filePath("Clients/Alpha/"));
    EXPECT_EQ(model.rowState(0)->icon, SourceRowState::Icon::Drive);
    // The first reading of the free space comes from the background.
    EXPECT_TRUE(waitUntil([&] { return model.rowState(0)->info.startsWith("Free: "); }))
        << model.rowState(0)->info.toStdString();

    // Beta dragged above the volume.
    std::unique_ptr<QMimeData> drag(model.mimeData({ model.index(2) }));
    ASSERT_TRUE(drag);
    EXPECT_EQ(SourcesModel::draggedRows(drag.get()), QList<int> { 2 });
    QSignalSpy reordered(&model, &SourcesModel::sourcesReordered);
    // Row 0 with no parent means a drop between rows, before the first. Beta goes from 2 to 0,
    // Rushes from 0 to 1 and Alpha from 1 to 2, which the sort orders below repeat.
    ASSERT_TRUE(model.dropMimeData(drag.get(), Qt::MoveAction, 0, 0, QModelIndex()));
    EXPECT_EQ(names(model), (QStringList { "Beta", "Rushes", "Alpha" }));
    EXPECT_EQ(reordered.count(), 1);
    EXPECT_EQ(root.row(), 1);
    EXPECT_EQ(beta->userSortOrder(), 0);
    EXPECT_EQ(alpha->userSortOrder(), 2);

    volume->removeSource(beta);
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 2; }));
    EXPECT_EQ(names(model), (QStringList { "Rushes", "Alpha" }));

    // The disk goes away: the rows stay, dimmed, with the disconnected picture.
    ASSERT_TRUE(disk->unmount());
    EXPECT_TRUE(waitUntil([&] {
        return !model.rowState(0)->accessible && !model.rowState(1)->accessible
            && model.rowState(0)->pictogram == SourceInstance::DisconnectedIcon
            && !model.rowState(0)->showsScanButton;
    }));
    EXPECT_EQ(names(model), (QStringList { "Rushes", "Alpha" }));
}

// Drops name rows of the list only; a drop on a row places the sources above
// it, a drop past the end places them last.
TEST_F(SourcesModelTest, DropsPlaceDraggedSourcesAboveTheDropRow)
{
    auto disk = ScratchMount::tmpfs("Cards");
    ASSERT_TRUE(disk);
    for (const char* name : { "A", "B", "C", "D" })
        QDir().mkpath(disk->filePath(name));
    auto volume = catalogue->createOrReturnVolumeForPath(disk->mountPoint());
    ASSERT_TRUE(volume);
    for (const char* name : { "/A/", "/B/", "/C/", "/D/" })
        addFolderSource(volume, name);
    SourcesModel model(catalogue);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(names(model), (QStringList { "A", "B", "C", "D" }));

    // One drop: the rows picked up, the row and parent a view would hand over, and the names
    // afterwards. The cases share one model, so each starts from the order the one before left,
    // and `dragged` counts in that order.
    struct Case {
        QList<int> dragged;
        int row;
        QModelIndex parent;
        QStringList after;
    };
    // In the third case the list starts as D, A, B, C. Row 0 is D and row 2 is B by then, so D
    // lands above B and gives A, D, B, C.
    const Case cases[] = {
        { { 0 }, 4, {}, { "B", "C", "D", "A" } },           // past the end
        { { 2, 3 }, 0, {}, { "D", "A", "B", "C" } },        // two rows first
        { { 0 }, -1, model.index(2), { "A", "D", "B", "C" } }, // on a row: above it
        { { 1 }, -1, {}, { "A", "B", "C", "D" } },          // on empty space: last
    };
    for (const Case& c : cases) {
        QModelIndexList indexes;
        for (int row : c.dragged)
            indexes << model.index(row);
        std::unique_ptr<QMimeData> drag(model.mimeData(indexes));
        ASSERT_TRUE(model.dropMimeData(drag.get(), Qt::MoveAction, c.row, 0, c.parent));
        EXPECT_EQ(names(model), c.after);
        // After each drop the sort orders run from 0 without gaps, also for sources that were not
        // dragged.
        for (int row = 0; row < model.rowCount(); ++row)
            EXPECT_EQ(model.sourceAt(row)->userSortOrder(), row);
    }

    // File URLs are not the model's own drag type, so they are turned down before any drop.
    QMimeData files;
    files.setUrls({ QUrl::fromLocalFile(disk->filePath("A")) });
    EXPECT_FALSE(model.canDropMimeData(&files, Qt::MoveAction, 0, 0, {}));
    // This carries the right type but bytes that are no list of rows, so it is the drop itself
    // that has to refuse it.
    QMimeData garbage;
    garbage.setData(SourcesModel::DragType, "not rows");
    EXPECT_FALSE(model.dropMimeData(&garbage, Qt::MoveAction, 0, 0, {}));
}

// A scan that finds a library and a changed free space reach the row
// without a rebuild being asked for.
TEST_F(SourcesModelTest, RowsFollowScansSizesAndFreeSpace)
{
    auto disk = ScratchMount::ext4("Edit", "Edit", 16);
    ASSERT_TRUE(disk);
    auto volume = catalogue->createOrReturnVolumeForPath(disk->mountPoint());
    ASSERT_TRUE(volume);
    auto root = catalogue->createRootSourceForVolume(volume, true);
    SourcesModel model(catalogue);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(model.rowCount(), 1);
    const QString freeBefore = model.rowState(0)->info;

    LibraryFixture library(disk->mountPoint(), "Feature");
    library.addEvent("Day 1").addOptimizedMedia("clip.mov", 3'000'000);
    QFile media(disk->filePath("Original Media.mov"));
    ASSERT_TRUE(media.open(QIODevice::WriteOnly));
    // Real bytes, not just a length, so that the file takes up space on the disk. Closing it
    // flushes them before the free space is read again.
    ASSERT_EQ(media.write(QByteArray(2'000'000, 'x')), 2'000'000);
    media.close();
    volume->getFreeDiskSpace();
    ASSERT_TRUE(waitUntil([&] { return model.rowState(0)->info != freeBefore; }));

    root->scan();
    // Both halves are needed: items can appear while the scan still runs, and a source that has
    // not begun scanning is not scanning either.
    ASSERT_TRUE(waitUntil([&] { return !volume->rootItems().empty() && !root->scanning(); }));
    EXPECT_FALSE(model.rowState(0)->scanning);
    auto feature = std::dynamic_pointer_cast<LibraryInstance>(volume->rootItems().front());
    ASSERT_TRUE(feature);
    // The library is measured some time after it is found. The source's sizes are recached once
    // the library has its own, because the bar below is expected to show them; the one optimized
    // clip is what makes HQ more than zero.
    ASSERT_TRUE(waitUntil([&] { return feature->size(GeneratedMediaKind::HQ) > 0; }));
    root->refreshRootItemsForThisSource();
    root->recacheSizesImmediately(true);
    ASSERT_TRUE(waitUntil([&] { return model.rowState(0)->barGraph.kept[GeneratedMediaKind::HQ] > 0; }));
}

} // namespace
} // namespace qy
