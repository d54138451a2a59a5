/*
 * Cleans render files through the whole library window and judges the result by what is left on
 * disk. Fixture libraries are written to a scratch mount first, then a window is started over it
 * and left to list and measure them. A click ticks Render on a row, and Clean… either produces a
 * Cleaner, which waits at its first sheet for Trash or Delete, or is refused with a reason.
 * Snapshots of the libraries before and after show which files went.
 */
#include "window/library_window_controller.h"

#include "window_test.h"

#include "catalogue/catalogue.h"
#include "catalogue/library_file_operations.h"
#include "cleaning/cleaner.h"
#include "cleaning/cleaning_sheet.h"
#include "cleaning/precleaning_sheet.h"
#include "fixtures/library_fixture.h"
#include "model/event_instance.h"
#include "model/library_instance.h"
#include "platform/user_defaults.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "ui/clean_all_bar.h"
#include "ui/library_cell_delegate.h"
#include "ui/library_outline_view.h"
#include "ui/outline_columns.h"
#include "ui/search_field.h"
#include "window/cleaning_controller.h"
#include "window/cleaning_marks.h"
#include "window/file_operations_controller.h"
#include "window/save_library_dialog.h"

#include <QAccessible>
#include <QApplication>
#include <QDirIterator>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <optional>

#include <gtest/gtest.h>

namespace qy {
namespace {

using K = GeneratedMediaKind;
using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

// Every file below a folder with its size, to show what a clean changed.
QMap<QString, qint64> snapshot(const QString& folder)
{
    // Hidden and system files are included and folders are not, so an empty folder leaves no
    // trace. Only names and sizes are compared, not contents. A folder that does not exist gives
    // an empty map, which the clean that deletes relies on when it looks into the Trash.
    QMap<QString, qint64> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are relative and keep their leading slash: below /mnt/a, the file /mnt/a/b/c.mov
        // becomes /b/c.mov.
        files.insert(path.mid(folder.size()), it.fileInfo().size());
    }
    return files;
}

// The parameter is meant for the TEST_P alone. The TEST_F tests share these helpers but have no
// parameter, and googletest stops the program if they call GetParam().
class WindowCleanTest : public test::WindowTest, public ::testing::WithParamInterface<bool> {
protected:
    // A shown window whose outline lists `count` libraries of the disk, measured
    // (the biggest over `biggest` bytes); null when that never happens.
    std::unique_ptr<LibraryWindowController> windowOverMeasuredLibraries(const QString& mountPoint, int count, uint64_t biggest)
    {
        auto window = makeWindow(mountPoint, { 1200, 420 });
        // The fixtures are written by Final Cut Pro 11, which cleaning refuses unless told not to check.
        LibraryWindowController::LaunchOptions options;
        options.disableLibraryVersionCheck = true;
        if (!window->start(options))
            return nullptr;
        window->show();
        const OutlineModel& model = *window->outlineModel();
        // Rows appear when libraries are found and sizes when they are measured, so there are two
        // waits. Idle queues alone prove little, as they may be idle before measuring begins,
        // hence the size as well. The bound must lie below what the fixtures write: 1,520,000
        // bytes of media per library against 1,000,000 in the first test. It vouches for the
        // biggest library only; another may still be unmeasured.
        if (!waitUntil([&] { return model.rowCount() == count; })
            || !waitUntil([&] { return !window->diskWorkInProgress() && window->maxActiveLibrarySize() > biggest; }))
            return nullptr;
        return window;
    }

    // Ticks a kind on a library's row with a click, once the row shows the
    // box to tick: a row shows a library's new measure a moment after the
    // library has it (the window gathers row updates), and the window's
    // queues may be idle between one library's measure and the next's.
    // Answers whether the library is marked then, and its row shows the tick.
    bool tick(LibraryWindowController& window, const std::shared_ptr<LibraryInstance>& library, K kind)
    {
        const OutlineModel& model = *window.outlineModel();
        // Looked up anew at each use, because an index kept from before a wait may no longer point
        // at this library.
        const auto row = [&] { return model.indexOf(static_cast<const RootItem*>(library.get())); };
        // The state of the box the row shows, none while it cannot be ticked.
        const auto shownBox = [&] {
            const RowState* state = model.rowState(row());
            return state && state->checkboxes[kind].visible && state->checkboxes[kind].enabled
                ? std::optional<int>(state->checkboxes[kind].state)
                : std::nullopt;
        };
        // Without a box that is visible and enabled, the click below would have nothing to tick.
        if (!waitUntil([&] { return shownBox().has_value(); }))
            return false;
        LibraryOutlineView* view = window.outlineView();
        const QModelIndex index = row();
        // Only the top and height of this rectangle are used. The cell layout is worked out over
        // the full width of the viewport, since the boxes of a row are spread over its columns.
        const QRect rect = view->visualRect(index);
        const QRect box = OutlineColumns::cell(LibraryCellDelegate::cellType(index),
            QRect(0, rect.top(), view->viewport()->width(), rect.height())).checkboxes[kind];
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box.center());
        // The library holds the choice as soon as the click is handled, while the row shows it
        // after its next update, so only the second is awaited. State 1 is ticked; an absent box
        // compares unequal to it and keeps the wait going.
        return isChosen(library->shouldDelete(kind)) && waitUntil([&] { return shownBox() == 1; });
    }
};

// Render ticked on one library's row and cleaned to the disk's Trash (or
// deleted): its render files are in the Trash with their records (or gone),
// its row shows no render, and nothing else on the disk changed.
TEST_P(WindowCleanTest, RenderTickedOnARowIsCleaned)
{
    const bool toTrash = GetParam();
    if (!ScratchMount::available())
        GTEST_SKIP() << "the clean is tested on a real mount, which needs root";
    auto disk = ScratchMount::tmpfs(QStringLiteral("Edit"));
    ASSERT_TRUE(disk);
    // Two libraries with the same contents: Wedding is ticked, and Commercial is there to show
    // that a library without a tick is left alone. The fixture objects end with each pass, but the
    // libraries they wrote stay on the disk.
    for (const char* name : { "Wedding", "Commercial" }) {
        LibraryFixture library(disk->filePath(QStringLiteral("Clients")), QString::fromLatin1(name));
        auto event = library.addEvent(QStringLiteral("Ceremony"));
        event.addOptimizedMedia(QStringLiteral("A001.mov"), 400'000);
        event.addOriginalMedia(QStringLiteral("A001.mov"), 900'000);
        event.addRenderFile(100'000);
        event.addRenderFile(120'000);
    }
    auto window = windowOverMeasuredLibraries(disk->mountPoint(), 2, 1'000'000);
    ASSERT_TRUE(window);
    OutlineModel& model = *window->outlineModel();
    QModelIndex wedding;
    // Found by name, so that the test does not depend on the order in which the window lists the
    // libraries.
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.index(row, 0).data().toString() == QStringLiteral("Wedding"))
            wedding = model.index(row, 0);
    }
    ASSERT_TRUE(wedding.isValid());
    const auto library = std::dynamic_pointer_cast<LibraryInstance>(model.rootItemAt(wedding));
    ASSERT_TRUE(library);
    // The two render files make 100,000 + 120,000 = 220,000 bytes. The wait in the helper may have
    // been met by Commercial alone.
    ASSERT_TRUE(waitUntil([&] { return library->size(K::Render) >= 220'000; })) << "measured after the other library";
    const QString commercial = disk->filePath(QStringLiteral("Clients/Commercial.fcpbundle"));
    // Both snapshots are taken before anything is ticked, so they also cover changes made by the
    // ticking itself.
    const auto otherBefore = snapshot(commercial);
    const auto weddingBefore = snapshot(library->fullPath());

    ASSERT_TRUE(tick(*window, library, K::Render));
    window->outlineView()->selectionModel()->select(model.indexOf(static_cast<const RootItem*>(library.get())),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(window->cleanAllBar()->checkbox(K::Render)->state(), 1);
    ASSERT_TRUE(waitUntil([&] { return window->cleanAllBar()->cleanButton()->isEnabled(); }));
    test::saveScreenshot(window.get(), QStringLiteral("ticked"));

    Cleaner* cleaner = nullptr;
    // Connected before the click, because the Cleaner is announced while click() runs and is
    // checked right after it. Its finished signal can be connected later, since it cleans nothing
    // until Trash or Delete is pressed.
    QObject::connect(window->cleaningController(), &CleaningController::cleanStarted, [&cleaner](Cleaner* c) { cleaner = c; });
    bool finished = false;
    window->cleanAllBar()->cleanButton()->click();
    ASSERT_TRUE(cleaner);
    QObject::connect(cleaner, &Cleaner::finished, [&finished] { finished = true; });
    ASSERT_TRUE(cleaner->precleaningSheet());
    test::saveScreenshot(cleaner->precleaningSheet(), QStringLiteral("precleaning"));
    // Calls what the sheet's two buttons stand for directly on the cleaner, so the one body serves
    // both parameters.
    if (toTrash)
        cleaner->trashPressed();
    else
        cleaner->deletePressed();
    ASSERT_TRUE(waitUntil([&] { return finished; }));

    // The trash folder at the top of a mounted disk carries the user's number, which is 0 for
    // root, and mounting needs root here.
    const QString trash = disk->filePath(QStringLiteral(".Trash-0"));
    const auto trashed = snapshot(trash + QStringLiteral("/files"));
    EXPECT_EQ(trashed.isEmpty(), !toTrash);
    // Each top-level entry in the Trash has one record, so nested files are not counted: a trashed
    // folder has a single one. When the files were deleted, both folders are missing or empty and
    // 0 equals 0.
    EXPECT_EQ(QDir(trash + QStringLiteral("/info")).entryList({ QStringLiteral("*.trashinfo") }, QDir::Files).size(),
        QDir(trash + QStringLiteral("/files")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
    EXPECT_EQ(snapshot(commercial), otherBefore);
    // Only the render files left the library; its media and database stayed.
    const auto weddingAfter = snapshot(library->fullPath());
    // Walks the files that were there before. Those outside a Render Files folder must be there
    // with the same size, and those inside must be gone. The fallback of -1 is no possible size,
    // so a lost file cannot pass for an empty one.
    for (auto it = weddingBefore.cbegin(); it != weddingBefore.cend(); ++it) {
        if (!it.key().contains(QStringLiteral("/Render Files/")))
            EXPECT_EQ(weddingAfter.value(it.key(), -1), it.value()) << it.key().toStdString();
        else
            EXPECT_FALSE(weddingAfter.contains(it.key())) << it.key().toStdString();
    }
    // The window's figures catch up with the disk after the cleaner has finished. By then the tick
    // must be gone too, from the library and then from the bar.
    ASSERT_TRUE(waitUntil([&] { return library->size(K::Render) == 0; }));
    EXPECT_FALSE(isChosen(library->shouldDelete(K::Render)));
    ASSERT_TRUE(waitUntil([&] { return window->cleanAllBar()->checkbox(K::Render)->state() == 0; }));
    test::saveScreenshot(window.get(), QStringLiteral("after"));
}

// Runs the test for false and true, and names the runs by what happens to the files: they end in
// /Deleted and /ToTrash.
INSTANTIATE_TEST_SUITE_P(TrashOrDelete, WindowCleanTest, testing::Bool(),
    [](const testing::TestParamInfo<bool>& info) { return info.param ? "ToTrash" : "Deleted"; });

// Two libraries ticked, Cancel pressed while the first is cleaned: the
// second keeps everything.
TEST_F(WindowCleanTest, CancelDuringACleanLeavesTheNextLibraryAlone)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the clean is tested on a real mount, which needs root";
    auto disk = ScratchMount::tmpfs(QStringLiteral("Edit"));
    ASSERT_TRUE(disk);
    for (const char* name : { "First", "Second" }) {
        LibraryFixture library(disk->filePath(QStringLiteral("Clients")), QString::fromLatin1(name));
        library.addEvent(QStringLiteral("Day")).addRenderFile(100'000);
    }
    auto window = windowOverMeasuredLibraries(disk->mountPoint(), 2, 100'000);
    ASSERT_TRUE(window);
    OutlineModel& model = *window->outlineModel();
    // Each library with its files as they were before any tick, in the order of the rows.
    std::vector<std::pair<std::shared_ptr<LibraryInstance>, QMap<QString, qint64>>> libraries;
    for (int row = 0; row < 2; ++row) {
        const auto library = std::dynamic_pointer_cast<LibraryInstance>(model.rootItemAt(model.index(row, 0)));
        ASSERT_TRUE(library);
        libraries.emplace_back(library, snapshot(library->fullPath()));
    }
    // Both have to be ticked before the clean starts, or there would be no second library for
    // Cancel to spare.
    for (const auto& [library, before] : libraries)
        ASSERT_TRUE(tick(*window, library, K::Render)) << library->displayName().toStdString();

    Cleaner* cleaner = nullptr;
    QObject::connect(window->cleaningController(), &CleaningController::cleanStarted, [&cleaner](Cleaner* c) { cleaner = c; });
    window->cleanAllBar()->cleanButton()->click();
    ASSERT_TRUE(cleaner);
    bool finished = false;
    QString firstCleaned;
    // Cancel is pressed from inside the signal, so it surely arrives while the first library is
    // being cleaned and no timing is involved. The test does not assume which library comes first:
    // the first name reported is kept, and later ones are ignored.
    QObject::connect(cleaner, &Cleaner::cleaningItem, [&](const QString& name) {
        if (firstCleaned.isEmpty()) {
            firstCleaned = name;
            test::saveScreenshot(cleaner->cleaningSheet(), QStringLiteral("cleaning"));
            cleaner->cleaningSheet()->cancelButton()->click();
        }
    });
    QObject::connect(cleaner, &Cleaner::finished, [&finished] { finished = true; });
    // Cleaning starts here, so both signals are connected by now.
    cleaner->deletePressed();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    for (const auto& [library, before] : libraries) {
        // Cancelling does not undo the library already begun: it is expected to have lost files,
        // while the other must match its snapshot exactly.
        if (library->displayName() == firstCleaned)
            EXPECT_NE(snapshot(library->fullPath()), before) << "the first library was cleaned";
        else
            EXPECT_EQ(snapshot(library->fullPath()), before) << "the second library was left alone";
    }
}

// While the search field holds text, Clean… is greyed and says why, to the
// pointer and to screen readers; with the search cleared it cleans again.
TEST_F(WindowCleanTest, CleanGreyedBySearchSaysWhy)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the clean is tested on a real mount, which needs root";
    auto disk = ScratchMount::tmpfs(QStringLiteral("Edit"));
    ASSERT_TRUE(disk);
    LibraryFixture wedding(disk->filePath(QStringLiteral("Clients")), QStringLiteral("Wedding"));
    wedding.addEvent(QStringLiteral("Day")).addRenderFile(100'000);
    auto window = windowOverMeasuredLibraries(disk->mountPoint(), 1, 100'000);
    ASSERT_TRUE(window);
    const auto library = test::libraryNamed(*window, QStringLiteral("Wedding"));
    ASSERT_TRUE(library);
    ASSERT_TRUE(tick(*window, library, K::Render));
    QPushButton* clean = window->cleanAllBar()->cleanButton();
    // The button has to be enabled first, so that the greying seen later can be put down to the
    // search.
    ASSERT_TRUE(waitUntil([&] { return clean->isEnabled(); }));
    const QString does = QStringLiteral("Delete chosen files for all libraries.");
    EXPECT_EQ(clean->toolTip(), does);

    SearchField* field = window->searchField();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("wed"));
    ASSERT_TRUE(waitUntil([&] { return !clean->isEnabled(); }));
    // "wed" matches Wedding, so the button is not greyed merely because the ticked row was
    // filtered out.
    EXPECT_EQ(window->outlineModel()->rowCount(), 1) << "the ticked row is still shown";
    const QString why = QStringLiteral("Clear the search to clean.");
    EXPECT_EQ(clean->toolTip(), why);
    // Fetched once and read again at the end, so the same interface must report the new
    // description when the button changes.
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(clean);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(QAccessible::Description), why);
    EXPECT_TRUE(button->state().disabled);
    test::saveScreenshot(window.get(), QStringLiteral("clean-greyed-by-search"));
    // The pointer resting on the greyed button shows it.
    QHelpEvent hover(QEvent::ToolTip, clean->rect().center(), clean->mapToGlobal(clean->rect().center()));
    // The event is sent straight to the button, which spares the test the delay before a resting
    // pointer brings up a tip.
    QCoreApplication::sendEvent(clean, &hover);
    ASSERT_TRUE(waitUntil([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), why);
    // Qt shows a tip in a top-level label of its own with this object name. It is looked up only
    // to take its picture; the text has been checked already.
    for (QWidget* tip : QApplication::topLevelWidgets()) {
        if (tip->objectName() == QLatin1String("qtooltip_label") && tip->isVisible())
            test::saveScreenshot(tip, QStringLiteral("clean-greyed-tooltip"));
    }
    QToolTip::hideText();

    // Cleared with the keyboard, as a user would do it, so the field's own handling of edits is
    // what enables the button again.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    ASSERT_TRUE(waitUntil([&] { return clean->isEnabled(); }));
    EXPECT_EQ(clean->toolTip(), does);
    EXPECT_EQ(button->text(QAccessible::Description), does);
}

// Clean… pressed while the only ticked library is being copied (its ticks
// gone with the copy) cleans nothing: an alert says why, the library keeps
// its render files, and the button is greyed.
TEST_F(WindowCleanTest, CleanWhileTheTickedLibraryIsCopiedSaysWhy)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the clean is tested on a real mount, which needs root";
    auto disk = ScratchMount::tmpfs(QStringLiteral("Edit"));
    auto archive = ScratchMount::tmpfs(QStringLiteral("Archive"));
    ASSERT_TRUE(disk && archive);
    LibraryFixture wedding(disk->filePath(QStringLiteral("Clients")), QStringLiteral("Wedding"));
    wedding.addEvent(QStringLiteral("Day")).addRenderFile(100'000);
    auto window = windowOverMeasuredLibraries(disk->mountPoint(), 1, 100'000);
    ASSERT_TRUE(window);
    const auto library = test::libraryNamed(*window, QStringLiteral("Wedding"));
    ASSERT_TRUE(library);
    ASSERT_TRUE(tick(*window, library, K::Render));
    QPushButton* clean = window->cleanAllBar()->cleanButton();
    ASSERT_TRUE(waitUntil([&] { return clean->isEnabled(); }));
    // Taken after the tick and before the copy is asked for, so it holds what neither the copy nor
    // the refused clean may change.
    const auto before = snapshot(wedding.path());

    // A copy to the other disk, held in the queue: the library is busy.
    window->fileOperations().setSuspended(true);
    window->fileOperationsController()->duplicateLibrary(library);
    SaveLibraryDialog* dialog = nullptr;
    // The assignment inside the condition leaves the dialog in the variable once it is visible.
    // The alert below is found in the same way.
    ASSERT_TRUE(
        waitUntil([&] { return (dialog = test::visibleChild<SaveLibraryDialog>(*window)) != nullptr; }));
    dialog->folderField()->setText(archive->mountPoint());
    dialog->nameField()->setText(QStringLiteral("Wedding"));
    dialog->acceptButton()->click();
    // The library counts as busy as soon as the copy is queued. With the queue suspended it stays
    // so, and a quick copy cannot finish before Clean… is pressed.
    ASSERT_TRUE(waitUntil([&] { return !library->operationInProgress().isEmpty(); }));

    // click() does nothing on a disabled button, so the alert also shows that the button was not
    // yet greyed when it was pressed.
    clean->click();
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (alert = test::visibleChild<QMessageBox>(*window)) != nullptr; }));
    EXPECT_EQ(alert->text(), QStringLiteral("Unable to Clean"));
    EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("\"Wedding\" is being copied")))
        << alert->informativeText().toStdString();
    test::saveScreenshot(alert, QStringLiteral("busy"));
    // The refusal comes before any clean has begun, so there is nothing to cancel once the alert
    // is closed.
    EXPECT_FALSE(window->cleaningController()->cleanUnderWay());
    alert->accept();
    EXPECT_EQ(snapshot(wedding.path()), before);
    // The only ticked library lost its ticks to the copy, so nothing is left to clean.
    EXPECT_FALSE(clean->isEnabled());

    // Cancelled while still suspended, since resuming first would let the copy start. The wait
    // then sees that no operation is running when the window and the two disks go away.
    window->fileOperations().cancelAll();
    window->fileOperations().setSuspended(false);
    ASSERT_TRUE(waitUntil([&] { return window->fileOperations().runningCount() == 0; }));
}

} // namespace
} // namespace qy
