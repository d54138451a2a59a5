/*
 * Checks the sheet that lists media files over the library window, from the two requests that open
 * it: one from the row popups and one from a link in an event's row. Both tests build a library on
 * a scratch mount, wait until the window has listed it and its disk work is over, then emit the
 * signal a user's click would cause. The sheet is looked up right after the signal, with no wait,
 * so it must be created while the signal is handled. What happens in the sheet is then followed
 * back to the window, through its previews and its copy request.
 */
#include "window/library_window_controller.h"

#include "fixtures/event_fixture.h"
#include "fixtures/library_fixture.h"
#include "model/media_link_info.h"
#include "model/row_state.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "ui/file_list_sheet.h"
#include "ui/library_outline_view.h"
#include "ui/row_popups.h"
#include "window/outline_model.h"
#include "window_test.h"

#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace qy {
namespace {

using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

// The two fixtures add nothing to WindowTest; they only put the tests in suites of their own.
class WindowFileListTest : public test::WindowTest { };
class WindowFileListLinkTest : public test::WindowTest { };

// A file list asked for by the row popups opens as a sheet over the main
// window, listing the files that are on the disk.
TEST_F(WindowFileListTest, TheRowPopupsOpenTheFileListOverTheWindow)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the window is tested over a real mount, which needs root";
    auto disk = ScratchMount::ext4(QStringLiteral("Edit"), QStringLiteral("Edit"), 32);
    ASSERT_TRUE(disk);
    LibraryFixture library(disk->filePath(QStringLiteral("Clients")), QStringLiteral("Wedding"));
    library.addEvent(QStringLiteral("Ceremony"));
    auto list = std::make_shared<MediaLinkInfo>();
    list->title = QStringLiteral("Legacy Media Files on \"Edit\"");
    list->showInFinder = true;
    // Given in reverse order on purpose of the check below: the sheet must list "Clip 1.m2t"
    // first. The files are empty but really exist on the disk.
    for (const QString& name : { QStringLiteral("Clip 2.m2t"), QStringLiteral("Clip 1.m2t") }) {
        QFile file(disk->filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        list->filenames << file.fileName();
    }

    auto owned = makeWindow(disk->mountPoint(), { 1100, 500 });
    LibraryWindowController& window = *owned;
    ASSERT_TRUE(window.start({}));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // One row is the one library. Waiting for the disk work as well means the list opens over a
    // window that has settled.
    ASSERT_TRUE(waitUntil([&] { return window.outlineModel()->rowCount() == 1 && !window.diskWorkInProgress(); }));

    emit window.rowPopups().fileListRequested(list);
    auto* sheet = window.findChild<FileListSheet*>();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // Window modal: the sheet blocks the window it belongs to, not the whole application.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->title(), list->title);
    ASSERT_EQ(sheet->model()->rowCount(), 2);
    EXPECT_EQ(sheet->model()->row(0).path, disk->filePath(QStringLiteral("Clip 1.m2t")));
    // The list's flag must reach each row's data; here the first row stands for both.
    EXPECT_TRUE(sheet->model()->row(0).showInFinder);
    qy::test::saveScreenshot(sheet);
    sheet->closeButton()->click();
    EXPECT_FALSE(sheet->isVisible());
}

// A click on the link of an event's internal media opens the sheet over the
// window with those files, which can be copied; the sheet's selection gives
// the window's previews, and a row's copy button reaches the window.
TEST_F(WindowFileListLinkTest, ALinkOfARowOpensItsFilesAndTheirPreviewsAndCopies)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the window is tested over a real mount, which needs root";
    auto disk = ScratchMount::ext4(QStringLiteral("Edit"), QStringLiteral("Edit"), 32);
    ASSERT_TRUE(disk);
    LibraryFixture library(disk->filePath(QStringLiteral("Clients")), QStringLiteral("Wedding"));
    test::EventFixture event = library.addEvent(QStringLiteral("Ceremony"));
    // The path of the first file is kept: it is what the sheet, the previews and the copy request
    // must all give back.
    const QString clip = event.addOriginalMedia(QStringLiteral("A001.mov"), 4000);
    event.addOriginalMedia(QStringLiteral("A002.mov"), 4000);

    auto owned = makeWindow(disk->mountPoint(), { 1100, 500 });
    LibraryWindowController& window = *owned;
    ASSERT_TRUE(window.start({}));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    OutlineModel& model = *window.outlineModel();
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 1 && !window.diskWorkInProgress(); }));
    const QModelIndex libraryRow = model.index(0, 0);
    // The event is a child of the library's row, and its link is searched for only below that row.
    window.outlineView()->expand(libraryRow);
    int run = -1;
    QModelIndex eventRow;
    // The event's row and its text come in gradually, so each try fetches the index afresh: a
    // plain QModelIndex may not outlive a change of the model. The link wanted is the one with two
    // files, A001.mov and A002.mov; a link that holds one file so far does not match. The position
    // of that run in the text is what linkClicked takes.
    ASSERT_TRUE(waitUntil([&] {
        eventRow = model.index(0, 0, libraryRow);
        const RowState* row = eventRow.isValid() ? model.rowState(eventRow) : nullptr;
        for (size_t i = 0; row && i < row->infoText.runs.size(); ++i)
            if (const auto& link = row->infoText.runs[i].link; link && link->filenames.size() == 2)
                run = int(i);
        return run >= 0;
    }));

    emit window.outlineView()->linkClicked(eventRow, run);
    auto* sheet = window.findChild<FileListSheet*>();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    ASSERT_EQ(sheet->model()->rowCount(), 2);
    EXPECT_EQ(sheet->model()->row(0).path, clip);
    // For these files the sheet offers copying in place of showing: one column is visible, the
    // other hidden.
    EXPECT_FALSE(sheet->table()->isColumnHidden(FileListModel::CopyColumn));
    EXPECT_TRUE(sheet->table()->isColumnHidden(FileListModel::ShowColumn));
    qy::test::saveScreenshot(sheet);

    sheet->table()->selectRow(0);
    EXPECT_EQ(window.previews()->items(), QList<QUrl>({ QUrl::fromLocalFile(clip) }));
    // Must exist before copyRow(), since a spy records only what is emitted after it is made.
    QSignalSpy copies(&window, &LibraryWindowController::copyMediaRequested);
    sheet->copyRow(0);
    // Asking for a copy also closes the sheet, and the window passes on exactly one request, with
    // the file's path as its first argument.
    EXPECT_FALSE(sheet->isVisible());
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(copies.front().front().toString(), clip);
}

} // namespace
} // namespace qy
