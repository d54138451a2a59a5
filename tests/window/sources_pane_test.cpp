/*
 * Sends clicks, key presses and a drag-out signal to a SourcesPane in a shown window, and checks
 * what becomes of the sources behind the rows. Clicks are aimed with the rectangles
 * SourceCellDelegate gives for a row, so they land where it places its controls. What the pane
 * does to a source directly is checked at once; what comes back through the model, a scan or an
 * unmount is waited for.
 */
#include "window/sources_pane.h"

#include "catalogue/catalogue.h"
#include "fixtures/library_fixture.h"
#include "model/root_item.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "ui/source_cell_delegate.h"
#include "ui/three_state_table_view.h"
#include "volumes/source_instance.h"
#include "volumes/volume_instance.h"
#include "window/sources_controller.h"
#include "window/sources_model.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace qy {
namespace {

using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

// A sources pane over a real catalogue: an online disk with its root source,
// a folder source and a folder source whose folder was deleted, and a disk
// that was unplugged.
class SourcesPaneTest : public ::testing::Test {
protected:
    // The sources are added through the controller before the pane exists, so its model must list
    // four rows straight away. They are all online at the end: a test that needs the unplugged
    // disk or the deleted folder unmounts or deletes it itself.
    void SetUp() override
    {
        if (!ScratchMount::available())
            GTEST_SKIP() << "the sources pane is tested on real mounts, which need root";
        Catalogue::registerArchiveClasses();
        catalogue = Catalogue::create(data.path());
        catalogue->observeVolumes();
        controller = std::make_unique<SourcesController>(catalogue);

        studio = ScratchMount::ext4("Studio", "Studio", 16);
        archive = ScratchMount::ext4("Archive", "Archive", 8);
        // A fatal failure here ends SetUp, and googletest then leaves out the test body.
        ASSERT_TRUE(studio && archive);
        QDir().mkpath(studio->filePath("Projects/Acme"));
        QDir().mkpath(studio->filePath("Old Jobs"));
        // Lies inside both the Studio disk and its Projects folder, so a scan of Studio has
        // exactly one library to find.
        library = std::make_unique<LibraryFixture>(studio->filePath("Projects/Acme"), "Commercial");
        ASSERT_EQ(controller->addSource(studio->mountPoint()), SourcesController::AddResult::Added);
        ASSERT_EQ(controller->addSource(studio->filePath("Projects")), SourcesController::AddResult::Added);
        ASSERT_EQ(controller->addSource(studio->filePath("Old Jobs")), SourcesController::AddResult::Added);
        ASSERT_EQ(controller->addSource(archive->mountPoint()), SourcesController::AddResult::Added);

        window.resize(290, 330);
        QPalette colours = window.palette();
        colours.setColor(QPalette::Window, QColor(32, 32, 32));
        window.setPalette(colours);
        pane = new SourcesPane(catalogue, controller.get(), &window);
        pane->resize(window.size());
        window.show();
        // The tests take row rectangles from the view and click in them, so the window has to be
        // on screen first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_EQ(pane->model()->rowCount(), 4);
    }

    // Answers -1 for a name that is not listed, which the drag-out test uses to see that the row
    // is gone.
    int rowNamed(const QString& name) const
    {
        for (int row = 0; row < pane->model()->rowCount(); ++row) {
            if (pane->model()->index(row).data().toString() == name)
                return row;
        }
        return -1;
    }

    // In the coordinates of the viewport, which is why the clicks are sent to viewport() and not
    // to the view.
    QRect rowRect(int row) const { return pane->view()->visualRect(pane->model()->index(row)); }

    QTemporaryDir data;
    std::shared_ptr<Catalogue> catalogue;
    std::unique_ptr<SourcesController> controller;
    std::unique_ptr<ScratchMount> studio;
    std::unique_ptr<ScratchMount> archive;
    std::unique_ptr<LibraryFixture> library;
    // Owns the pane as its child. Being declared after the controller and the catalogue, it is
    // destroyed before them and takes the pane along while both still exist.
    QWidget window;
    SourcesPane* pane = nullptr;
};

TEST_F(SourcesPaneTest, PictureOfOnlineOfflineAndMissingSources)
{
    ASSERT_TRUE(archive->unmount());
    ASSERT_TRUE(QDir(studio->filePath("Old Jobs")).removeRecursively());
    const SourcesModel& model = *pane->model();
    // The rows are looked up by name on every poll and tested for null, so a row that moves or is
    // absent for a moment only prolongs the wait.
    ASSERT_TRUE(waitUntil([&] {
        const SourceRowState* offline = model.rowState(rowNamed("Archive"));
        const SourceRowState* missing = model.rowState(rowNamed("Old Jobs"));
        return offline && missing && offline->pictogram == SourceInstance::DisconnectedIcon
            && missing->pictogram == SourceInstance::MissingFolderIcon;
    }));
    EXPECT_FALSE(model.rowState(rowNamed("Archive"))->showsScanButton);
    EXPECT_FALSE(model.rowState(rowNamed("Old Jobs"))->showsScanButton);
    EXPECT_TRUE(model.rowState(rowNamed("Studio"))->accessible);
    // Only for the picture, so that it shows marked rows next to the offline and the missing one.
    pane->view()->setOnStateIndexes({ rowNamed("Projects") }, { rowNamed("Studio") });
    EXPECT_FALSE(test::saveScreenshot(&window).isEmpty());
}

// The scan button scans an online source; an offline source shows none, and
// a click there is a click on the row.
TEST_F(SourcesPaneTest, TheScanButtonScansOnlineSourcesOnly)
{
    const int studioRow = rowNamed("Studio");
    const auto studioVolume = pane->model()->sourceAt(studioRow)->volume();
    QTest::mouseClick(pane->view()->viewport(), Qt::LeftButton, {},
        SourceCellDelegate::scanButtonRect(rowRect(studioRow)).center());
    ASSERT_TRUE(waitUntil([&] { return studioVolume->rootItems().size() == 1; }));
    EXPECT_EQ(studioVolume->rootItems()[0]->pathFromMountPoint(), "/Projects/Acme/Commercial.fcpbundle");
    EXPECT_TRUE(pane->view()->onStateIndexes().isEmpty()) << "the button does not mark the row";

    ASSERT_TRUE(archive->unmount());
    const int archiveRow = rowNamed("Archive");
    // The click must come after the row has lost its button, or it could still count as a press on
    // it.
    ASSERT_TRUE(waitUntil([&] { return !pane->model()->rowState(archiveRow)->showsScanButton; }));
    const auto archiveSource = pane->model()->sourceAt(archiveRow);
    // The same spot as on the online row, though no button is shown there now: the click falls
    // through to the row and marks it.
    QTest::mouseClick(pane->view()->viewport(), Qt::LeftButton, {},
        SourceCellDelegate::scanButtonRect(rowRect(archiveRow)).center());
    EXPECT_FALSE(archiveSource->scanning());
    EXPECT_EQ(pane->view()->onStateIndexes(), IndexSet { archiveRow });
}

TEST_F(SourcesPaneTest, CheckBoxesAndReturnTurnSourcesOnAndOff)
{
    const int row = rowNamed("Projects");
    const auto projects = pane->model()->sourceAt(row);
    QTest::mouseClick(
        pane->view()->viewport(), Qt::LeftButton, {}, SourceCellDelegate::checkBoxRect(rowRect(row)).center());
    EXPECT_FALSE(projects->active());
    // The source changed during the click, but its row state follows later, so the first is
    // checked at once and the second is awaited before the key is pressed.
    ASSERT_TRUE(waitUntil([&] { return !pane->model()->rowState(row)->active; }));
    pane->view()->setFocus();
    // Return acts on the current row, so this one is made current. The source is off by now, and
    // the key has to turn it on again.
    pane->view()->setCurrentIndex(pane->model()->index(row));
    QTest::keyClick(pane->view(), Qt::Key_Return);
    EXPECT_TRUE(projects->active());
}

// A row dragged out of every window removes its source, after the window
// was told so it can drop the source's rows from the outline's selection.
TEST_F(SourcesPaneTest, ARowDraggedOutRemovesItsSource)
{
    QSignalSpy aboutToGo(pane, &SourcesPane::sourcesAboutToBeRemoved);
    QSignalSpy marks(pane, &SourcesPane::marksShouldUpdate);
    const auto projects = pane->model()->sourceAt(rowNamed("Projects"));
    // The view's signal is emitted by hand in place of a real drag, which would need the pointer
    // to leave the windows.
    emit pane->view()->rowsDraggedOut({ rowNamed("Projects") });
    // Checked without waiting: the notice has to go out during the emit, while the removal of the
    // row is awaited after it.
    ASSERT_EQ(aboutToGo.count(), 1);
    ASSERT_TRUE(waitUntil([&] { return pane->model()->rowCount() == 3; }));
    EXPECT_EQ(rowNamed("Projects"), -1);
    // Studio had three sources: its root, Projects and Old Jobs. Two remain, unless the removed
    // source no longer knows its volume, which is accepted too.
    EXPECT_TRUE(projects->volume() == nullptr || projects->volume()->sources().size() == 2);
    EXPECT_TRUE(waitUntil([&] { return !marks.isEmpty(); })); // maybe already while the row went
}

} // namespace
} // namespace qy
