/*
 * Checks that actions started in the main window reach files by the exact bytes of their names
 * when those bytes are not UTF-8. The fixture puts one such library beside decoys whose names are
 * what a lossy conversion would produce, and its TearDown confirms after each test that the decoys
 * are unchanged. Paths are kept as QByteArray in the tests and pass through pathString and
 * pathBytes on the way to and from the window, so comparisons are made on bytes. The tests start
 * operations through menus, keys, drops or controllers, then wait until disk and window agree.
 */
#include "window/library_window_controller.h"

#include "window_test.h"

#include "catalogue/library_file_operations.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "model/library_instance.h"
#include "platform/file_manager.h"
#include "platform/path_bytes.h"
#include "platform/xattr.h"
#include "support/event_loop.h"
#include "support/raw_names.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "support/desktop.h"
#include "ui/library_outline_view.h"
#include "ui/outline_columns.h"
#include "ui/row_popup_views.h"
#include "ui/row_popups.h"
#include "ui/text_fields.h"
#include "volumes/source_instance.h"
#include "window/file_operations_controller.h"
#include "window/progress_sheet.h"
#include "window/save_library_dialog.h"
#include "window/sources_controller.h"
#include "window/sources_model.h"
#include "window/sources_pane.h"
#include "window/sources_pane_controller.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qy {
namespace {

using platform::pathBytes;
using platform::pathString;
using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

// Names as disks from other systems hold them (Latin-1 bytes), and the
// names Qt's own encoding would turn them into: an action that went through
// that encoding would act on these instead.
const QByteArray kLibrary = "Caf\xe9.fcpbundle";
// The byte 0xFF cannot occur in UTF-8, so this name cannot survive a plain decoding and encoding.
const QByteArray kEvent = "Jour \xff";
// The first decoy holds EF BF BD, the UTF-8 form of the replacement character U+FFFD, where the
// library has E9; the second holds a question mark there.
const QByteArray kDecoys[] = { "Caf\xef\xbf\xbd.fcpbundle", "Caf?.fcpbundle" };

using test::existsAsBytes;
using test::renameToBytes;

// A failed read gives a text of its own and not an empty one, so a check that a comment is empty
// cannot pass because the file could not be read.
QString comment(const QByteArray& path)
{
    const Result<QString> read = platform::finderComment(pathString(path));
    return read ? *read : QStringLiteral("(unreadable)");
}

// A library whose bundle and event names are not UTF-8, beside libraries
// named as Qt's encoding would read it, in the main window.
class WindowNonUtf8NamesTest : public test::WindowTest {
protected:
    // Builds everything on disk before the window starts, so the first scan meets the final names.
    // A skip or a failed assertion here leaves m_window null, which TearDown has to allow for.
    void SetUp() override
    {
        test::WindowTest::SetUp();
        if (!ScratchMount::available())
            GTEST_SKIP() << "file operations are tested on real mounts, which needs root";
        m_disk = ScratchMount::ext4(QStringLiteral("Edit"), QString(), 32);
        m_archive = ScratchMount::tmpfs(QStringLiteral("Archive"));
        ASSERT_TRUE(m_disk && m_archive);
        const QString clients = m_disk->filePath(QStringLiteral("Clients"));
        {
            LibraryFixture library(clients, QStringLiteral("Wedding"));
            auto event = library.addEvent(QStringLiteral("Ceremony"));
            // The clip gets 300,000 real bytes, the size that the copying test later expects of
            // the copy.
            test::FixtureFiles::writeFile(event.addOriginalMedia(QStringLiteral("A001.mov"), 0), QByteArray(300'000, 'a'));
            // Comments are set while the fixture's paths are still valid; after the renames below,
            // library.path() and event.path() name nothing on disk.
            ASSERT_TRUE(platform::setFinderComment(library.path(), QStringLiteral("Client notes")));
            ASSERT_TRUE(platform::setFinderComment(event.path(), QStringLiteral("Event notes")));
            // The event goes first because its path runs through the library's folder. With the
            // library renamed first, event.path() would no longer lead to it.
            renameToBytes(event.path(), kEvent);
            renameToBytes(library.path(), kLibrary);
        }
        // The number ends both the name and the identifier, giving the decoys identifiers ending
        // in 02 and 03. It has to stay a single digit to keep the identifier's length.
        int id = 2;
        for (const QByteArray& decoy : kDecoys) {
            LibraryFixture library(clients, QStringLiteral("Decoy %1").arg(id),
                                   QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B0%1").arg(id));
            ++id;
            renameToBytes(library.path(), decoy);
        }
        m_clients = pathBytes(clients);
        m_window = makeWindow(m_disk->mountPoint(), { 1200, 400 });
        ASSERT_TRUE(m_window->start({}));
        m_window->show();
        // Three rows are the library and its two decoys. Waiting for all of them means a later
        // search by path has every candidate before it.
        ASSERT_TRUE(waitUntil([&] { return rowAt(m_clients + '/' + kLibrary).isValid()
                                        && m_window->outlineModel()->rowCount() == 3; }));
    }

    // Looks at the decoys while the disk is still mounted. Each must still have its settings file
    // under its own bytes and no comment, so a rename, move or comment that went to the wrong
    // library fails the test that caused it.
    void TearDown() override
    {
        if (m_window) {
            for (const QByteArray& decoy : kDecoys) {
                const QByteArray path = m_clients + '/' + decoy;
                EXPECT_TRUE(existsAsBytes(path + "/Settings.plist")) << "a decoy was touched: " << decoy.constData();
                EXPECT_TRUE(comment(path).isEmpty()) << decoy.constData();
            }
        }
        test::WindowTest::TearDown();
    }

    // Searches the top-level rows and compares whole paths as bytes, so a decoy that looks the
    // same on screen does not match. An invalid index means there is no such row, which the tests
    // also use to see that a moved library has left. Rows shift as libraries come and go, so look
    // the index up again after an operation.
    QModelIndex rowAt(const QByteArray& path) const
    {
        const OutlineModel& model = *m_window->outlineModel();
        for (int row = 0; row < model.rowCount(); ++row) {
            const auto item = model.rootItemAt(model.index(row, 0));
            if (item && pathBytes(item->fullPath()) == path)
                return model.index(row, 0);
        }
        return {};
    }

    // The cast gives null for an item that is not a library.
    std::shared_ptr<LibraryInstance> libraryAt(const QByteArray& path) const
    {
        return std::dynamic_pointer_cast<LibraryInstance>(m_window->outlineModel()->rootItemAt(rowAt(path)));
    }

    template <class T>
    T* visible() const
    {
        return test::visibleChild<T>(*m_window);
    }

    QAbstractButton* alertButton(const QString& text) const
    {
        return test::shownAlertButton(*m_window, text);
    }

    // Returns the menu's actions by their text, or an empty map if no menu was shown; value() then
    // gives a null pointer, which callers assert on before triggering. The menu must be announced
    // during showOutlineMenu, because the connection is dropped straight after it.
    QMap<QString, QAction*> openMenu(const QByteArray& path)
    {
        QMenu* shown = nullptr;
        auto connection = QObject::connect(m_window.get(), &LibraryWindowController::outlineMenuShown,
                                           [&shown](QMenu* menu) { shown = menu; });
        const QModelIndex index = rowAt(path);
        // The point is the middle of the row, turned from viewport to screen coordinates.
        m_window->showOutlineMenu(index, m_window->outlineView()->viewport()->mapToGlobal(
                                             m_window->outlineView()->visualRect(index).center()));
        QObject::disconnect(connection);
        QMap<QString, QAction*> actions;
        for (QAction* action : shown ? shown->actions() : QList<QAction*>())
            actions.insert(action->text(), action);
        return actions;
    }

    // Fills in and accepts the save sheet once it is visible. False means that no sheet came up in
    // time; true says that the button was clicked, not that the operation has ended, so callers
    // wait for the result themselves.
    bool chooseInSaveSheet(const QByteArray& folder, const QString& name, const QString& picture)
    {
        SaveLibraryDialog* dialog = nullptr;
        if (!waitUntil([&] { return (dialog = visible<SaveLibraryDialog>()) != nullptr; }))
            return false;
        dialog->folderField()->setText(pathString(folder));
        dialog->nameField()->setText(name);
        test::saveScreenshot(dialog, picture);
        dialog->acceptButton()->click();
        return true;
    }

    std::unique_ptr<ScratchMount> m_disk;
    std::unique_ptr<ScratchMount> m_archive;
    QByteArray m_clients;
    // Declared after the mounts and so destroyed before them: the window is gone by the time its
    // disks are released.
    std::unique_ptr<LibraryWindowController> m_window;
};

// Duplicated, moved to another disk, moved on its disk and sent to the
// Trash from the row's menu, into folders whose names are not UTF-8 either:
// each step acts on the library itself and leaves the decoys alone.
TEST_F(WindowNonUtf8NamesTest, DuplicateMoveAndTrashActOnTheLibraryItself)
{
    const QByteArray archive = pathBytes(m_archive->mountPoint());
    const QByteArray disk = pathBytes(m_disk->mountPoint());
    // The second folder is the first one's name with E9 replaced by EF BF BD. A lossy conversion
    // of the target would put the copy there, so it is checked to be empty once the steps are
    // done.
    for (const QByteArray& folder : { archive + "/Dossier \xe9", archive + "/Dossier \xef\xbf\xbd", disk + "/Rendu \xe9" })
        ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    struct Step {
        const char* action;
        QByteArray from;
        QByteArray folder;
        const char* name;
        // Whether the source must still be there afterwards, both on disk and as a row.
        bool keepsOriginal;
    };
    // The steps build on each other and cannot be reordered: the second moves the copy the first
    // one made, and the third moves the library from SetUp. At the end Copie and Final lie side by
    // side in one folder on the ext4 disk.
    const Step steps[] = {
        { "Duplicate...", m_clients + '/' + kLibrary, archive + "/Dossier \xe9", "Copie", true },
        { "Move...", archive + "/Dossier \xe9/Copie.fcpbundle", disk + "/Rendu \xe9", "Copie", false },
        { "Move...", m_clients + '/' + kLibrary, disk + "/Rendu \xe9", "Final", false },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(QByteArray(step.action + (" to " + step.folder)).constData());
        // In the second step the source is the previous step's result, so its row may have to
        // appear first.
        ASSERT_TRUE(waitUntil([&] { return rowAt(step.from).isValid(); }));
        const auto actions = openMenu(step.from);
        ASSERT_TRUE(actions.value(QString::fromLatin1(step.action)));
        actions.value(QString::fromLatin1(step.action))->trigger();
        ASSERT_TRUE(chooseInSaveSheet(step.folder, QString::fromLatin1(step.name), QStringLiteral("save_sheet")));
        const QByteArray copy = step.folder + '/' + step.name + ".fcpbundle";
        // No single sign is enough: the copy can exist before the operation ends, and the outline
        // can follow later than the disk. For a move, the wait also lasts until the old row is
        // gone.
        ASSERT_TRUE(waitUntil([&] {
            return m_window->fileOperations().runningCount() == 0 && existsAsBytes(copy) && rowAt(copy).isValid()
                && rowAt(step.from).isValid() == step.keepsOriginal;
        }));
        // The message after << is evaluated only when the check fails, that is when a box exists,
        // so the dereference does not meet a null pointer.
        EXPECT_FALSE(visible<QMessageBox>()) << visible<QMessageBox>()->informativeText().toStdString();
        // Looks for the clip through the event's own bytes, so names inside the bundle must be
        // carried over unchanged as well.
        EXPECT_TRUE(existsAsBytes(copy + '/' + kEvent + "/Original Media/A001.mov"));
        EXPECT_EQ(existsAsBytes(step.from), step.keepsOriginal);
        // The file manager's comments go with the library and its event.
        EXPECT_EQ(comment(copy), QStringLiteral("Client notes"));
        EXPECT_EQ(comment(copy + '/' + kEvent), QStringLiteral("Event notes"));
    }
    EXPECT_TRUE(platform::folderEntries(pathString(archive + "/Dossier \xef\xbf\xbd"))->isEmpty());
    test::saveScreenshot(m_window.get(), QStringLiteral("moved"));

    const QByteArray copy = disk + "/Rendu \xe9/Copie.fcpbundle";
    // Deletion asks first: nothing is expected to leave the disk until the alert's button is
    // clicked below.
    m_window->fileOperationsController()->deleteLibraries({ libraryAt(copy) });
    QAbstractButton* trash = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (trash = alertButton(QStringLiteral("Send To Trash"))) != nullptr; }));
    test::saveScreenshot(visible<QMessageBox>(), QStringLiteral("delete"));
    trash->click();
    ASSERT_TRUE(waitUntil([&] { return !existsAsBytes(copy) && m_window->fileOperations().runningCount() == 0; }));
    // Under the freedesktop.org trash rules a disk's own trash folder is named .Trash- and the
    // user's number, which is 0 for root, and files holds the trashed items.
    EXPECT_TRUE(existsAsBytes(disk + "/.Trash-0/files/Copie.fcpbundle/" + kEvent));
    // The neighbour in the same folder must survive the deletion.
    EXPECT_TRUE(existsAsBytes(disk + "/Rendu \xe9/Final.fcpbundle/" + kEvent));
}

// Renamed in its row, the library keeps the bytes of the part of its name
// the user did not change: a word added after a Latin-1 name.
TEST_F(WindowNonUtf8NamesTest, RenamingInTheRowKeepsTheNamesBytes)
{
    LibraryOutlineView* outline = m_window->outlineView();
    const QModelIndex index = rowAt(m_clients + '/' + kLibrary);
    // F2 goes to the outline, which needs focus and a current row to know what to rename.
    outline->setFocus();
    outline->setCurrentIndex(index);
    outline->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::keyClick(outline, Qt::Key_F2);
    EditableTextField* field = nullptr;
    // The field is looked up again on each try, and typing starts only when it is visible and has
    // the focus.
    ASSERT_TRUE(waitUntil([&] {
        field = outline->findChild<EditableTextField*>(QStringLiteral("libraryNameEditor"));
        return field && field->isVisible() && field->hasFocus();
    }));
    // The editor holds the name without its extension, with the E9 byte still recoverable from the
    // text.
    EXPECT_EQ(pathBytes(field->text()), QByteArray("Caf\xe9"));
    // End drops any selection and puts the cursor after the name, so the typing adds to it instead
    // of replacing it.
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClicks(field, QStringLiteral(" Noir"));
    QTest::keyClick(field, Qt::Key_Return);
    const QByteArray renamed = m_clients + "/Caf\xe9 Noir.fcpbundle";
    // Finding the settings file under the new name shows that the bundle itself was renamed, not
    // that an empty folder was made.
    ASSERT_TRUE(waitUntil([&] { return existsAsBytes(renamed + "/Settings.plist"); }));
    EXPECT_FALSE(existsAsBytes(m_clients + '/' + kLibrary));
    EXPECT_TRUE(waitUntil([&] { return rowAt(renamed).isValid(); }));
    EXPECT_FALSE(visible<QMessageBox>());
}

// The folder chosen in the save sheet's folder dialog, shown there with
// marks, is the folder on disk; marks that stand for two folders are refused
// in the sheet.
TEST_F(WindowNonUtf8NamesTest, TheSaveSheetKeepsTheChosenFolderOnDisk)
{
    const QByteArray archive = pathBytes(m_archive->mountPoint());
    // Both Twin folders differ in their last byte alone, E9 against E8, and look the same once
    // that byte is shown as a mark. Dossier has no such double, so its marked name leads to one
    // folder.
    for (const QByteArray& folder : { archive + "/Dossier \xe9", archive + "/Twin \xe9", archive + "/Twin \xe8" })
        ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    const QString mark(QChar::ReplacementCharacter);
    struct Case {
        QString shown;
        QByteArray kept; // empty: refused
    };
    // The accepted case comes first, so when Twin is refused the field holds the Dossier folder,
    // and the check that it is unchanged compares against a real earlier choice.
    const Case cases[] = {
        { m_archive->mountPoint() + QStringLiteral("/Dossier ") + mark, archive + "/Dossier \xe9" },
        { m_archive->mountPoint() + QStringLiteral("/Twin ") + mark, QByteArray() },
    };
    m_window->fileOperationsController()->duplicateLibrary(libraryAt(m_clients + '/' + kLibrary));
    SaveLibraryDialog* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = visible<SaveLibraryDialog>()) != nullptr; }));
    QPushButton* choose = nullptr;
    for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Choose..."))
            choose = button;
    }
    ASSERT_TRUE(choose);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        const QString before = sheet->folderField()->text();
        choose->click();
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (dialog = sheet->findChild<QFileDialog*>()) != nullptr && dialog->isVisible(); }));
        // The signal carries the path as the dialog would show it, with U+FFFD in place of the
        // byte, and the sheet has to find the folder from that.
        emit dialog->fileSelected(c.shown);
        dialog->reject();
        // The old dialog must be gone before the next round, or findChild could return it again.
        ASSERT_TRUE(waitUntil([&] { return sheet->findChild<QFileDialog*>() == nullptr; }));
        if (c.kept.isEmpty()) {
            EXPECT_EQ(sheet->folderField()->text(), before);
            EXPECT_TRUE(sheet->errorLabel()->isVisible());
            EXPECT_TRUE(sheet->errorLabel()->text().contains(QStringLiteral("told apart")));
            test::saveScreenshot(sheet, QStringLiteral("refused"));
        } else {
            EXPECT_EQ(pathBytes(sheet->folderField()->text()), c.kept);
            EXPECT_FALSE(sheet->errorLabel()->isVisible());
        }
    }
    // Leaves the sheet without accepting it, as the test is about the folder field and not about
    // the copy.
    sheet->reject();
}

// The comment popup of the row reads and writes the library's own comment.
TEST_F(WindowNonUtf8NamesTest, TheCommentPopupReadsAndWritesTheLibrarysComment)
{
    const QByteArray path = m_clients + '/' + kLibrary;
    const auto library = libraryAt(path);
    ASSERT_TRUE(library);
    // The notes can arrive later than the row, and the popup is expected to open with them.
    ASSERT_TRUE(waitUntil([&] { return library->notes() == QStringLiteral("Client notes"); }));
    LibraryOutlineView* outline = m_window->outlineView();
    const QModelIndex row = rowAt(path);
    // The button's place is worked out from the row's rectangle, and the click is sent to the
    // viewport at its centre.
    const QRect button = OutlineColumns::cell(LibraryCellType::Library, outline->rowOption(row).rect).comments;
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, button.center());
    RowPopups& popups = m_window->rowPopups();
    ASSERT_TRUE(popups.commentWindow());
    ASSERT_TRUE(waitUntil([&] { return popups.commentView()->text() == QStringLiteral("Client notes"); }));
    QTest::keyClicks(popups.commentView()->field(), QStringLiteral(" - graded"));
    test::saveScreenshot(m_window.get(), QStringLiteral("comment"));
    // Moving the focus back to the outline is what ends the editing; no key is pressed to confirm
    // the text.
    outline->setFocus();
    EXPECT_TRUE(waitUntil([&] { return comment(path) == QStringLiteral("Client notes - graded"); }));
    // Written on disk first, then taken by the library.
    EXPECT_TRUE(waitUntil([&] { return library->notes() == QStringLiteral("Client notes - graded"); }))
        << library->notes().toStdString();
}

// The file manager and the default application are handed the item's own
// bytes.
TEST_F(WindowNonUtf8NamesTest, FileManagerActionsNameTheItemsOwnBytes)
{
    // Made before the action is triggered, so that the opened address is recorded here.
    test::FakeOpener opener;
    const QByteArray path = m_clients + '/' + kLibrary;
    const auto actions = openMenu(path);
    ASSERT_TRUE(actions.value(QStringLiteral("Show Contents in File Manager")));
    actions.value(QStringLiteral("Show Contents in File Manager"))->trigger();
    ASSERT_TRUE(waitUntil([&] { return !opener.opened().isEmpty(); }));
    ASSERT_EQ(opener.opened().size(), 1);
    const QUrl opened = QUrl::fromEncoded(opener.opened().first());
    // The byte E9 must appear as %E9. A name that had passed through a replacement character would
    // show %EF%BF%BD instead. The slash is excluded from the encoding so that the path keeps its
    // separators.
    EXPECT_EQ(opened.toEncoded(), "file://" + m_clients.toPercentEncoding("/") + "/Caf%E9.fcpbundle");
    EXPECT_EQ(pathBytes(platform::pathFromUrl(opened)), path);
    // The request to show items must carry the same address as the one opened above, so both
    // routes name the same bytes.
    EXPECT_EQ(platform::showItemsCall(pathString(path)).arguments().at(0).toStringList(),
              QStringList { QString::fromLatin1(opened.toEncoded()) });
}

// Folders and libraries dropped on the window, named by URLs that carry
// bytes that are not UTF-8, are added as themselves.
TEST_F(WindowNonUtf8NamesTest, DroppedFoldersAndLibrariesAreAddedAsThemselves)
{
    const QByteArray archive = pathBytes(m_archive->mountPoint());
    ASSERT_EQ(::mkdir((archive + "/Rushes \xe9").constData(), 0755), 0);
    // The identifier ends in 09, apart from the decoys' 02 and 03, so this library is not taken
    // for one of them.
    LibraryFixture other(m_archive->mountPoint(), QStringLiteral("Other"), QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B09"));
    renameToBytes(other.path(), "Autre \xe9.fcpbundle");
    struct Drop {
        QByteArray path;
        // Tells where the drop must show up: a library as a row of the outline, a plain folder in
        // the sources list.
        bool library;
    };
    for (const Drop& drop : { Drop { archive + "/Rushes \xe9", false }, Drop { archive + "/Autre \xe9.fcpbundle", true } }) {
        SCOPED_TRACE(drop.path.constData());
        QMimeData data;
        // The address is built from percent-encoded bytes, so the folder arrives as Rushes%20%E9
        // without being decoded to text first.
        data.setUrls({ QUrl::fromEncoded("file://" + drop.path.toPercentEncoding("/")) });
        ASSERT_TRUE(SourcesController::acceptsDrop(&data));
        // One path is dropped, so one must be counted as added.
        EXPECT_EQ(m_window->sourcesController()->performDrop(&data), 1);
        if (drop.library) {
            EXPECT_TRUE(waitUntil([&] { return rowAt(drop.path).isValid(); }));
            continue;
        }
        const SourcesModel* sources = m_window->sourcesPaneController()->sourcesList()->model();
        EXPECT_TRUE(waitUntil([&] {
            for (int row = 0; row < sources->rowCount(); ++row) {
                const auto source = sources->sourceAt(row);
                // A source's path ends in a slash, unlike the path dropped, so one is added before
                // comparing.
                if (source && pathBytes(source->path()) == drop.path + '/')
                    return true;
            }
            return false;
        }));
    }
    test::saveScreenshot(m_window.get(), QStringLiteral("dropped"));
}

// A media file copied to a folder the file dialog shows with marks lands in
// that folder; where the marks stand for two folders, nothing is copied and
// the user is told why.
TEST_F(WindowNonUtf8NamesTest, MediaCopiedToAFolderShownWithMarksLandsThere)
{
    const QByteArray archive = pathBytes(m_archive->mountPoint());
    for (const QByteArray& folder : { archive + "/Export \xe9", archive + "/Twin \xe9", archive + "/Twin \xe8" })
        ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    const QString mark(QChar::ReplacementCharacter);
    struct Case {
        QString shownFolder;
        QByteArray landed; // empty: refused
    };
    const Case cases[] = {
        { m_archive->mountPoint() + QStringLiteral("/Export ") + mark, archive + "/Export \xe9/Take.mov" },
        { m_archive->mountPoint() + QStringLiteral("/Twin ") + mark, QByteArray() },
    };
    // The clip's path runs through two names that are not UTF-8, the library's and the event's.
    const QString clip = pathString(m_clients + '/' + kLibrary + '/' + kEvent + "/Original Media/A001.mov");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shownFolder.toStdString());
        m_window->fileOperationsController()->copyMedia(clip);
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (dialog = visible<QFileDialog>()) != nullptr; }));
        // The name is given without an extension, yet the copy is expected as Take.mov, so the
        // clip's extension has to be added.
        emit dialog->fileSelected(c.shownFolder + QStringLiteral("/Take"));
        dialog->reject();
        if (c.landed.isEmpty()) {
            QMessageBox* alert = nullptr;
            ASSERT_TRUE(waitUntil([&] { return (alert = visible<QMessageBox>()) != nullptr; }));
            EXPECT_EQ(alert->text(), QStringLiteral("Copying Failed"));
            EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("told apart")));
            test::saveScreenshot(alert, QStringLiteral("refused"));
            alert->reject();
            EXPECT_EQ(m_window->fileOperations().runningCount(), 0);
            // Neither twin may have received anything, since a guess between them would be right
            // only by chance.
            for (const QByteArray& twin : { archive + "/Twin \xe9", archive + "/Twin \xe8" })
                EXPECT_TRUE(platform::folderEntries(pathString(twin))->isEmpty());
            continue;
        }
        // The running count is zero before a copy starts as well as after it, so the file's
        // presence is needed too.
        ASSERT_TRUE(waitUntil([&] { return m_window->fileOperations().runningCount() == 0 && existsAsBytes(c.landed); }));
        struct stat st;
        ASSERT_EQ(::stat(c.landed.constData(), &st), 0);
        // Comparing the size with the clip's 300,000 bytes tells a whole copy from a file that was
        // merely created.
        EXPECT_EQ(st.st_size, 300'000);
    }
}

} // namespace
} // namespace qy

