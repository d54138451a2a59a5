/*
 * Drives the real library window over a scratch mount to check two places where it meets the
 * desktop: the alerts shown when nothing can open a folder, and the folder and name that the CSV
 * export dialogs propose. SetUp only prepares the disk with one library; each test first arranges
 * its surroundings, then calls start(), which makes the window and waits for the library's row.
 * The tests then act through the menus the window itself builds and look for the visible alert or
 * dialog. Each alert or dialog must be gone before the next is looked for, because the search
 * takes whichever is visible.
 */
#include "window/library_window_controller.h"

#include "window_test.h"

#include "fixtures/library_fixture.h"
#include "support/desktop.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "window/csv_exports.h"
#include "window/sources_model.h"
#include "window/sources_pane.h"
#include "window/sources_pane_controller.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

namespace qy {
namespace {

using test::DesktopWithoutFileManager;
using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

class WindowDesktopTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        test::WindowTest::SetUp();
        // A skip or a failed assertion in SetUp keeps the test body from running, so the tests may
        // use m_disk without checking it.
        if (!ScratchMount::available())
            GTEST_SKIP() << "the window is tested over a real mount, which needs root";
        m_disk = ScratchMount::tmpfs(QStringLiteral("Edit"));
        ASSERT_TRUE(m_disk);
        // The fixture object is a temporary: what counts is the library it leaves on the mount, at
        // Clients/Wedding.fcpbundle.
        LibraryFixture(m_disk->filePath(QStringLiteral("Clients")), QStringLiteral("Wedding"));
    }

    // Kept out of SetUp so that a test can change the desktop or the user's folders before the
    // window exists. A failed assertion in here returns from this helper only.
    void start()
    {
        m_window = makeWindow(m_disk->mountPoint(), { 1200, 360 });
        ASSERT_TRUE(m_window->start({}));
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        // Rows are listed some time after the window starts, and the row menu needs a valid index.
        ASSERT_TRUE(waitUntil([&] { return test::rowNamed(*m_window, QStringLiteral("Wedding")).isValid(); }));
    }

    // Triggers the item of a menu the window shows when asked.
    template <class Sender>
    bool choose(const QString& title, void (Sender::*shown)(QMenu*), Sender* sender, const std::function<void()>& show)
    {
        QMenu* menu = nullptr;
        const auto connection = QObject::connect(sender, shown, [&](QMenu* m) { menu = m; });
        show();
        QObject::disconnect(connection);
        QAction* item = nullptr;
        for (QAction* action : menu ? menu->actions() : QList<QAction*>())
            if (action->text() == title && action->isEnabled())
                item = action;
        // Closed before the item is triggered, as when a user picks it, so the popup is not still
        // open over the alert or dialog that follows.
        if (menu)
            menu->close();
        if (item)
            item->trigger();
        return item;
    }
    bool chooseInRowMenu(const QString& title)
    {
        return choose(title, &LibraryWindowController::outlineMenuShown, m_window.get(), [&] {
            // The row comes from the index; the point only says where the menu pops up.
            m_window->showOutlineMenu(test::rowNamed(*m_window, QStringLiteral("Wedding")), m_window->mapToGlobal(QPoint(200, 120)));
        });
    }
    bool chooseInSourceMenu(const QString& title)
    {
        SourcesPaneController* pane = m_window->sourcesPaneController();
        // Source 0 is the scratch mount, the folder the window was made for.
        return choose(title, &SourcesPaneController::sourcesMenuShown, pane,
            [&] { pane->showSourcesMenu(0, m_window->mapToGlobal(QPoint(100, 100))); });
    }

    // The alert the window shows, once shown.
    QMessageBox* shownAlert()
    {
        QMessageBox* box = nullptr;
        waitUntil([&] { return (box = test::visibleChild<QMessageBox>(*m_window)) != nullptr; });
        return box;
    }

    // Declared before m_window so that it is destroyed after it: the window is gone before the
    // mount it reads.
    std::unique_ptr<ScratchMount> m_disk;
    std::unique_ptr<LibraryWindowController> m_window;
};

// On a desktop where nothing shows a folder, "Show in File Manager" of a row
// and of a source, and "Show Contents", each say so over the window, naming
// the item and why; nothing is left silent.
TEST_F(WindowDesktopTest, ShowingInAFileManagerThatIsNotThereIsTold)
{
    for (const auto opener : { DesktopWithoutFileManager::Opener::None,
                               DesktopWithoutFileManager::Opener::XdgOpenWithNothingToRun }) {
        const bool none = opener == DesktopWithoutFileManager::Opener::None;
        SCOPED_TRACE(none ? "no opener" : "xdg-open with nothing to run");
        // This case needs the real xdg-open, run with nothing to hand the folder to. The failure
        // is not fatal, so the result of the other case still stands.
        if (!none && QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) {
            ADD_FAILURE() << "xdg-open is not installed: scripts/setup installs it";
            continue;
        }
        DesktopWithoutFileManager desktop(opener);
        ASSERT_TRUE(desktop.busRunning());
        // Qt shares one session bus connection across the process. If it already leads to a bus
        // with a file manager, the folder would really be opened and no alert would come.
        if (QDBusConnection::sessionBus().isConnected()
            && QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1")))
            GTEST_SKIP() << "this process is already on a session bus with a file manager";
        // Made on the first pass, once the desktop without a file manager is in place, and used
        // again on the second.
        if (!m_window)
            start();
        const QString library = m_disk->filePath(QStringLiteral("Clients/Wedding.fcpbundle"));
        struct Item {
            bool fromSource;
            const char* title;
            const char* alert;
            // The path the alert must name: the library's bundle for a row, the mount point for
            // the source.
            QString shown;
        };
        for (const Item& item : { Item { false, "Show in File Manager", "Unable to show the item in the file manager", library },
                                  Item { false, "Show Contents in File Manager", "Unable to show the contents", library },
                                  Item { true, "Show in File Manager", "Unable to show the item in the file manager",
                                         m_disk->mountPoint() } }) {
            SCOPED_TRACE(std::string(item.fromSource ? "source: " : "row: ") + item.title);
            ASSERT_TRUE(item.fromSource ? chooseInSourceMenu(QString::fromLatin1(item.title))
                                        : chooseInRowMenu(QString::fromLatin1(item.title)));
            QMessageBox* alert = shownAlert();
            ASSERT_TRUE(alert) << "nothing was said";
            EXPECT_EQ(alert->text(), QString::fromLatin1(item.alert));
            // The alert may hold zero-width spaces where long words can break; with them left in,
            // a path would not be found as one piece.
            const QString details = QString(alert->informativeText()).remove(QChar(0x200B));
            EXPECT_TRUE(details.contains(item.shown)) << details.toStdString();
            EXPECT_TRUE(details.contains(none ? QStringLiteral("xdg-open, is not installed")
                                              : QStringLiteral("no application on this desktop opens it")))
                << details.toStdString();
            test::saveScreenshot(alert, QStringLiteral("%1_%2").arg(none ? "none" : "xdg_open").arg(item.fromSource ? "source" : "row"));
            alert->buttons().first()->click();
            // Otherwise shownAlert() could return this alert for the next item.
            ASSERT_TRUE(waitUntil([&] { return !test::visibleChild<QMessageBox>(*m_window); }));
        }
    }
}

// Export List to CSV and Export Media List to CSV open in the user's
// documents folder, then in the folder of the last export, each with a name
// to keep.
TEST_F(WindowDesktopTest, CSVExportsOpenWhereTheUserKeepsDocumentsWithAName)
{
    const QString documents = m_data.filePath(QStringLiteral("My Documents"));
    const QString exports = m_data.filePath(QStringLiteral("Exports"));
    ASSERT_TRUE(QDir().mkpath(documents) && QDir().mkpath(exports));
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    ASSERT_TRUE(QDir().mkpath(config));
    // Qt looks up the documents folder in this file, so writing it moves DocumentsLocation to a
    // folder of the test's own. The quotes keep the space in "My Documents" part of the path.
    QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DOCUMENTS_DIR=\"" + QFile::encodeName(documents) + "\"\n");
    dirs.close();
    // Checked before the window starts: were the file not read, the dialog's folder below would
    // prove nothing.
    ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), documents);
    start();

    const auto shownDialog = [&]() -> QFileDialog* {
        QFileDialog* dialog = nullptr;
        waitUntil([&] { return (dialog = test::visibleChild<QFileDialog>(*m_window)) != nullptr; });
        return dialog;
    };
    m_window->csvExports()->exportCSV();
    QFileDialog* dialog = shownDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(), documents.toStdString());
    EXPECT_EQ(dialog->selectedFiles().value(0).toStdString(), (documents + QStringLiteral("/Quillory List.csv")).toStdString());
    test::saveScreenshot(dialog, QStringLiteral("list"));
    const QString list = exports + QStringLiteral("/Quillory List.csv");
    // Another folder than the one proposed, so that the second dialog can show which of the two is
    // remembered.
    dialog->selectFile(list);
    // QFileDialog makes accept() protected, while QDialog has it public; the call is virtual, so
    // the file dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept(); // as its button does
    // A new QFileInfo on each try, so no earlier size is kept. The file must have content, not
    // merely exist.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(list).size() > 0; }));

    ASSERT_TRUE(chooseInRowMenu(QStringLiteral("Export Media List to CSV...")));
    dialog = shownDialog();
    ASSERT_TRUE(dialog);
    // The folder carries over from one export command to the other, while the name is now made
    // from the library's: "Wedding Media List.csv".
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(), exports.toStdString());
    EXPECT_EQ(dialog->selectedFiles().value(0).toStdString(), (exports + QStringLiteral("/Wedding Media List.csv")).toStdString());
    test::saveScreenshot(dialog, QStringLiteral("media_list"));
    dialog->reject();
    // Takes away the redirected documents folder with the test.
    dirs.remove();
}

} // namespace
} // namespace qy
