/*
 * Drives the main window over a small ext4 mount holding one library with one clip, and exports
 * that library's media list from the row's menu. One lambda opens the menu and triggers the
 * export, and the test calls it twice: first with a path that can be written, then with one inside
 * a folder that does not exist. The paths are given by emitting the file dialog's fileSelected
 * signal, so nothing is typed into the dialog.
 */
#include "window/library_window_controller.h"

#include "fixtures/event_fixture.h"
#include "fixtures/library_fixture.h"
#include "support/event_loop.h"
#include "support/python_csv.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "window/outline_model.h"
#include "window_test.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

namespace qy {
namespace {

using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

class WindowMediaListTest : public test::WindowTest { };

// A library row's menu exports the library's media list to the file the user
// chooses; a file that cannot be written is told over the window.
TEST_F(WindowMediaListTest, ALibraryRowExportsItsMediaList)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the window is tested over a real mount, which needs root";
    auto disk = ScratchMount::ext4(QStringLiteral("Edit"), QStringLiteral("Edit"), 32);
    ASSERT_TRUE(disk);
    LibraryFixture library(disk->filePath(QStringLiteral("Clients")), QStringLiteral("Wedding"));
    library.addEvent(QStringLiteral("Ceremony")).addOriginalMedia(QStringLiteral("A001.mov"), 4000);

    auto window = makeWindow(disk->mountPoint());
    ASSERT_TRUE(window->start({}));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    OutlineModel& model = *window->outlineModel();
    // The menu is opened on row 0, so the row must be there and the disk work over before the
    // lambda runs.
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 1 && !window->diskWorkInProgress(); }));

    // Gives null when no menu appeared or the item is missing or disabled, so the caller's single
    // assertion covers all of these.
    const auto exportFromMenu = [&]() -> QFileDialog* {
        QMenu* shown = nullptr;
        const auto connection
            = QObject::connect(window.get(), &LibraryWindowController::outlineMenuShown, [&](QMenu* menu) { shown = menu; });
        window->showOutlineMenu(model.index(0, 0), window->mapToGlobal(QPoint(200, 120)));
        // The slot writes to a local variable by reference, so the connection must not outlive
        // this call.
        QObject::disconnect(connection);
        if (!shown)
            return nullptr;
        QAction* item = nullptr;
        for (QAction* action : shown->actions())
            if (action->text() == QStringLiteral("Export Media List to CSV..."))
                item = action;
        if (!item || !item->isEnabled())
            return nullptr;
        qy::test::saveScreenshot(shown, QStringLiteral("menu"));
        shown->close();
        item->trigger();
        return window->findChild<QFileDialog*>();
    };

    QFileDialog* dialog = exportFromMenu();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Export To CSV"));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    test::saveScreenshot(dialog, QStringLiteral("save"));
    const QString csv = m_data.filePath(QStringLiteral("Wedding media.csv"));
    emit dialog->fileSelected(csv);
    dialog->close();
    // Waits for content and not just for the file, which can exist while it is still empty.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(csv).size() > 0; }));
    const auto records = test::readCSVWithPython(csv);
    ASSERT_TRUE(records);
    // One header record and one record for the single clip, which is why the clip is read at index
    // 1.
    ASSERT_EQ(records->size(), 2);
    EXPECT_EQ(records->at(1),
        QStringList({ QStringLiteral("Edit"), QStringLiteral("/Clients/Wedding.fcpbundle/Ceremony/Original Media/"),
            QStringLiteral("A001"), QStringLiteral("mov"), QStringLiteral("Internal") }));

    // A dialog still waiting to be deleted could be found by findChild in place of the new one.
    QTest::qWait(0); // the closed dialog deletes itself
    dialog = exportFromMenu();
    ASSERT_TRUE(dialog);
    emit dialog->fileSelected(m_data.filePath(QStringLiteral("no such folder/media.csv")));
    dialog->close();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (box = window->findChild<QMessageBox*>()) != nullptr; }));
    EXPECT_EQ(box->text(), QStringLiteral("The list could not be exported"));
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("no such folder"))) << box->informativeText().toStdString();
    qy::test::saveScreenshot(box, QStringLiteral("failure"));
    box->close();
}

} // namespace
} // namespace qy
