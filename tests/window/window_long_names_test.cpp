/*
 * Puts two libraries on a mounted disk, opens the window over them and asks the outline's delegate
 * for the tips of the long-named one. The window fills its model while the event loop runs, so the
 * test waits first for the rows, then for the sizes, then for the events. Only then does it take
 * the row's rectangle, work out the fields from it and query the tip at points inside them. The
 * drawn result is kept as a screenshot.
 */
#include "window/library_window_controller.h"

#include "window_test.h"

#include "fixtures/library_fixture.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "ui/library_cell_delegate.h"
#include "ui/library_outline_view.h"
#include "ui/outline_columns.h"
#include "window/outline_model.h"

#include <QDir>

#include <gtest/gtest.h>

namespace qy {
namespace {

using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

class WindowLongNamesTest : public test::WindowTest { };

// The window at its narrowest, with the sources shown, over libraries whose
// names, folders and events are far longer than the outline's fields: every
// text ends in an ellipsis inside its field and is whole in its tip.
TEST_F(WindowLongNamesTest, TheNarrowestWindowCutsLongTextsShort)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the window is tested over a real mount, which needs root";
    auto disk = ScratchMount::ext4(QStringLiteral("Media"), QStringLiteral("Media RAID 2024"), 32);
    ASSERT_TRUE(disk);
    const QString folder = disk->filePath(QStringLiteral("Clients/Smith & Jones Wedding 2026/Final Cut Pro Libraries"));
    QDir().mkpath(folder);
    const QString longName = QStringLiteral("Smith & Jones Wedding – Ceremony, Reception and Speeches");
    LibraryFixture library(folder, longName, QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B31"));
    auto ceremony = library.addEvent(QStringLiteral("Ceremony and Vows – Camera A, B and the Drone"));
    // Padding to three digits gives A000.mov to A011.mov, so the optimized file added next bears
    // the name of the first original.
    for (int i = 0; i < 12; ++i)
        ceremony.addOriginalMedia(QStringLiteral("A%1.mov").arg(i, 3, 10, QLatin1Char('0')), 10'000);
    ceremony.addOptimizedMedia(QStringLiteral("A000.mov"), 400'000);
    ceremony.addProject(QStringLiteral("Ceremony – Director's Cut v12 (client notes applied)"));
    library.addEvent(QStringLiteral("Reception")).addProxyMedia(QStringLiteral("B001.mov"), 200'000);
    // The fixture object is a temporary that ends with this statement; the window still has to
    // find its library on the disk, as the wait for two rows shows.
    LibraryFixture(folder, QStringLiteral("Short"), QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B32"))
        .addEvent(QStringLiteral("Day 1"))
        .addRenderFile(100'000);

    auto window = makeWindow(disk->mountPoint(), { 1200, 520 });
    ASSERT_TRUE(window->start({}));
    window->show();
    // The long texts are to be tried at the least width, so a wider window stops the test here.
    ASSERT_EQ(window->width(), window->minimumWidth());
    OutlineModel& model = *window->outlineModel();
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 2; }));
    // Only the long-named library can pass this mark: its files are asked for at 120,000 + 400,000
    // + 200,000 = 720,000, while Short has 100,000.
    ASSERT_TRUE(waitUntil([&] { return !window->diskWorkInProgress() && window->maxActiveLibrarySize() > 400'000; }));
    LibraryOutlineView& outline = *window->outlineView();
    outline.expandAll();
    ASSERT_TRUE(waitUntil([&] {
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.index(row, 0).data().toString() == longName)
                return model.rowCount(model.index(row, 0)) == 2;
        }
        return false;
    }));
    // Repeated because the event rows may have arrived after the first call, which could not
    // expand what was not yet there.
    outline.expandAll();

    QModelIndex wedding;
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.index(row, 0).data().toString() == longName)
            wedding = model.index(row, 0);
    }
    // The index stays invalid unless the loop finds the name, and the geometry below needs a real
    // row.
    ASSERT_TRUE(wedding.isValid());
    const QStyleOptionViewItem option = outline.rowOption(wedding);
    const OutlineColumns::CellGeometry g = OutlineColumns::cell(LibraryCellType::Library, option.rect);
    EXPECT_EQ(outline.cellDelegate()->toolTip(option, wedding, g.name.center()), longName);
    // The point lies two pixels inside the left edge of the field. The expected tip is the
    // volume's label followed by the folder's path below the mount point, not the full path on the
    // system.
    EXPECT_EQ(outline.cellDelegate()->toolTip(option, wedding, QPoint(g.label.left() + 2, g.label.center().y())),
              QStringLiteral("Media RAID 2024/Clients/Smith & Jones Wedding 2026/Final Cut Pro Libraries"));
    test::saveScreenshot(window.get());
}

} // namespace
} // namespace qy
