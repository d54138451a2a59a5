#include "window/library_window_controller.h"

#include "window_test.h"

#include "catalogue/library_file_operations.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "model/library_instance.h"
#include "model/row_state.h"
#include "platform/recent_documents.h"
#include "support/event_loop.h"
#include "support/file_flag.h"
#include "support/focus_ring.h"
#include "support/frozen_disk.h"
#include "support/recent_list.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "support/write_lease.h"
#include "ui/library_outline_view.h"
#include "volumes/source_instance.h"
#include "volumes/volume_instance.h"
#include "window/file_operations_controller.h"
#include "window/progress_sheet.h"
#include "window/save_library_dialog.h"
#include "window/sources_controller.h"
#include "window/sources_model.h"
#include "window/sources_pane.h"
#include "window/sources_pane_controller.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDirIterator>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>


namespace qy {
namespace {

using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

// Every file, link and folder below a folder, relative to it, sorted.
QStringList filesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Every line of the alert's texts shows whole inside it, none cut at its
// right edge or below. Its title is its message when the alert is wide
// enough for it beside a title bar's buttons; else the application's name,
// the message naming the alert for screen readers.
void expectShownWhole(QMessageBox* alert)
{
    for (const char* part : { "qt_msgbox_label", "qt_msgbox_informativelabel" }) {
        SCOPED_TRACE(part);
        auto* label = alert->findChild<QLabel*>(QLatin1String(part));
        ASSERT_TRUE(label);
        const QRect room = label->contentsRect();
        const QRect needed
            = label->fontMetrics().boundingRect(room, label->wordWrap() ? Qt::TextWordWrap : 0, label->text());
        EXPECT_LE(needed.width(), room.width()) << label->text().toStdString();
        EXPECT_LE(needed.height(), room.height()) << label->text().toStdString();
        EXPECT_LE(label->geometry().right(), alert->contentsRect().right());
    }
    const QString title = alert->windowTitle();
    if (title == alert->text()) {
        EXPECT_LE(QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(title) + 50,
                  alert->width());
    } else {
        EXPECT_EQ(title, QGuiApplication::applicationDisplayName());
        EXPECT_EQ(alert->accessibleName(), QString(alert->text()).remove(QChar(0x200B)));
    }
}

class WindowFileOperationsTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        test::WindowTest::SetUp();
        if (!ScratchMount::available())
            GTEST_SKIP() << "file operations are tested on real mounts, which needs root";
        m_disk = ScratchMount::ext4(QStringLiteral("Edit"), QString(), 32);
        m_archive = ScratchMount::tmpfs(QStringLiteral("Archive"));
        ASSERT_TRUE(m_disk && m_archive);
        LibraryFixture library(m_disk->filePath(QStringLiteral("Clients")), QStringLiteral("Wedding"));
        auto event = library.addEvent(QStringLiteral("Ceremony"));
        test::FixtureFiles::writeFile(event.addOriginalMedia(QStringLiteral("A001.mov"), 0), QByteArray(300'000, 'a'));
        m_window = makeWindow(m_disk->mountPoint(), { 1200, 360 });
        ASSERT_TRUE(m_window->start({}));
        m_window->show();
        // The keys of the tests go to the focused row: the window must be the active one.
        m_window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        ASSERT_TRUE(waitUntil([&] { return rowNamed(QStringLiteral("Wedding")).isValid(); }));
    }

    QModelIndex rowNamed(const QString& name) const { return test::rowNamed(*m_window, name); }

    QModelIndex rowAt(const QString& path) const
    {
        const OutlineModel& model = *m_window->outlineModel();
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.rootItemAt(model.index(row, 0))->fullPath() == path)
                return model.index(row, 0);
        }
        return {};
    }

    // The paths of the libraries listed, sorted.
    QStringList listedPaths() const
    {
        QStringList listed;
        const OutlineModel& model = *m_window->outlineModel();
        for (int row = 0; row < model.rowCount(); ++row)
            listed << model.rootItemAt(model.index(row, 0))->fullPath();
        listed.sort();
        return listed;
    }

    std::shared_ptr<LibraryInstance> libraryNamed(const QString& name) const
    {
        return test::libraryNamed(*m_window, name);
    }

    // The row's menu, as the user opens it; its actions by title.
    QMap<QString, QAction*> openMenu(const QString& row, const QString& picture)
    {
        QMenu* shown = nullptr;
        auto connection = QObject::connect(m_window.get(), &LibraryWindowController::outlineMenuShown,
                                           [&shown](QMenu* menu) { shown = menu; });
        const QModelIndex index = rowNamed(row);
        m_window->showOutlineMenu(index, m_window->outlineView()->viewport()->mapToGlobal(
                                             m_window->outlineView()->visualRect(index).center()));
        QObject::disconnect(connection);
        QMap<QString, QAction*> actions;
        if (!shown)
            return actions;
        waitUntil([&] { return shown->isVisible(); });
        test::saveScreenshot(shown, picture);
        for (QAction* action : shown->actions())
            actions.insert(action->text(), action);
        return actions;
    }

    template <class T>
    T* visible() const
    {
        return test::visibleChild<T>(*m_window);
    }

    // The name editor open in a row of the outline, if any.
    QLineEdit* nameEditor() const
    {
        for (auto* editor : m_window->outlineView()->viewport()->findChildren<QLineEdit*>()) {
            if (editor->isVisible())
                return editor;
        }
        return nullptr;
    }

    QAbstractButton* alertButton(const QString& text) const
    {
        return test::shownAlertButton(*m_window, text);
    }

    // Chooses the folder and name in the save sheet the window shows.
    bool chooseInSaveSheet(const QString& folder, const QString& name, const QString& picture)
    {
        SaveLibraryDialog* dialog = nullptr;
        if (!waitUntil([&] { return (dialog = visible<SaveLibraryDialog>()) != nullptr; }))
            return false;
        dialog->folderField()->setText(folder);
        dialog->nameField()->setText(name);
        test::saveScreenshot(dialog, picture);
        dialog->acceptButton()->click();
        return true;
    }

    std::unique_ptr<ScratchMount> m_disk;
    std::unique_ptr<ScratchMount> m_archive;
    std::unique_ptr<LibraryWindowController> m_window;
};

// From the row's menu: a library duplicated to another disk shows up
// selected; moved there, it leaves its disk; sent to the Trash, it goes to
// its disk's Trash.
TEST_F(WindowFileOperationsTest, DuplicateMoveAndTrashFromTheRowMenu)
{
    const QString original = m_disk->filePath(QStringLiteral("Clients/Wedding.fcpbundle"));
    auto actions = openMenu(QStringLiteral("Wedding"), QStringLiteral("menu"));
    for (const char* title : { "Duplicate...", "Move...", "Send To Trash..." }) {
        ASSERT_TRUE(actions.contains(QString::fromLatin1(title))) << title;
        EXPECT_TRUE(actions.value(QString::fromLatin1(title))->isEnabled()) << title;
    }

    // A copy held in the queue: the library is busy, its file commands are off.
    m_window->fileOperations().setSuspended(true);
    actions.value(QStringLiteral("Duplicate..."))->trigger();
    ASSERT_TRUE(chooseInSaveSheet(m_archive->mountPoint(), QStringLiteral("Wedding Copy"), QStringLiteral("duplicate")));
    ASSERT_EQ(m_window->fileOperations().runningCount(), 1);
    // Its row says what is under way.
    const QString busyName = QStringLiteral("Wedding - ") + LibraryFileOperations::duplicationName();
    ASSERT_TRUE(libraryNamed(busyName));
    EXPECT_EQ(libraryNamed(busyName)->operationInProgress(), LibraryFileOperations::duplicationName());
    actions = openMenu(busyName, QStringLiteral("busy_menu"));
    for (const char* title : { "Duplicate...", "Move...", "Send To Trash..." })
        EXPECT_FALSE(actions.value(QString::fromLatin1(title))->isEnabled()) << title;
    EXPECT_TRUE(actions.value(QStringLiteral("Show in File Manager"))->isEnabled());
    // The row shows the copy's progress with its text from the copy's start.
    QString progressText;
    QObject::connect(&m_window->fileOperations(), &LibraryFileOperations::libraryProgress, m_window.get(),
                     [&](const std::shared_ptr<LibraryInstance>&, double, bool active) {
                         if (!active || !progressText.isEmpty())
                             return;
                         progressText = rowNamed(busyName).data(RowProgressTextRole).toString();
                         test::saveScreenshot(m_window.get(), QStringLiteral("progress"));
                     });
    m_window->fileOperations().setSuspended(false);
    ASSERT_TRUE(waitUntil([&] { return rowNamed(QStringLiteral("Wedding Copy")).isValid(); }));
    EXPECT_EQ(progressText, LibraryFileOperations::duplicationName());
    ASSERT_TRUE(waitUntil([&] {
        return m_window->outlineView()->selectionModel()->isRowSelected(rowNamed(QStringLiteral("Wedding Copy")).row(), {});
    }));
    EXPECT_TRUE(QFileInfo::exists(m_archive->filePath(QStringLiteral("Wedding Copy.fcpbundle/Ceremony/Original Media/A001.mov"))));
    EXPECT_TRUE(libraryNamed(QStringLiteral("Wedding"))->operationInProgress().isEmpty());
    EXPECT_FALSE(rowNamed(QStringLiteral("Wedding")).data(RowProgressRole).isValid());
    test::saveScreenshot(m_window.get(), QStringLiteral("duplicated"));

    // The copy moved back to the first disk.
    const QString copy = m_archive->filePath(QStringLiteral("Wedding Copy.fcpbundle"));
    QDir().mkpath(m_disk->filePath(QStringLiteral("Moved")));
    m_window->fileOperationsController()->moveLibrary(libraryNamed(QStringLiteral("Wedding Copy")));
    ASSERT_TRUE(chooseInSaveSheet(m_disk->filePath(QStringLiteral("Moved")), QStringLiteral("Wedding Copy"),
                                  QStringLiteral("move")));
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(copy); }));
    ASSERT_TRUE(waitUntil([&] { return m_window->fileOperations().runningCount() == 0; }));
    EXPECT_TRUE(QFileInfo::exists(m_disk->filePath(QStringLiteral("Moved/Wedding Copy.fcpbundle/Ceremony/Original Media/A001.mov"))));
    // The moved library's row is the new one; the original's has gone.
    const QStringList expected { original, m_disk->filePath(QStringLiteral("Moved/Wedding Copy.fcpbundle")) };
    ASSERT_TRUE(waitUntil([&] { return listedPaths() == expected; })) << listedPaths().join(u' ').toStdString();
    test::saveScreenshot(m_window.get(), QStringLiteral("moved"));

    // The original sent to its disk's Trash, after confirmation.
    m_window->fileOperationsController()->deleteLibraries({ libraryNamed(QStringLiteral("Wedding")) });
    QAbstractButton* trash = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (trash = alertButton(QStringLiteral("Send To Trash"))) != nullptr; }));
    EXPECT_EQ(visible<QMessageBox>()->text(), QStringLiteral("Delete Library?"));
    test::saveScreenshot(visible<QMessageBox>(), QStringLiteral("delete"));
    trash->click();
    ASSERT_TRUE(waitUntil([&] {
        return QFileInfo::exists(m_disk->filePath(QStringLiteral(".Trash-0/files/Wedding.fcpbundle")));
    }));
    EXPECT_FALSE(QFileInfo::exists(original));
}

// A library duplicated, then moved, to another disk under its own name: once
// the copy is done, its row is the one highlighted and the keyboard's row, so
// that F2 opens the name editor of that row, not of the row it came from
// (both rows read the same name).
TEST_F(WindowFileOperationsTest, TheRowACopyEndsOnIsTheKeyboardsRow)
{
    LibraryOutlineView* outline = m_window->outlineView();
    const QString original = m_disk->filePath(QStringLiteral("Clients/Wedding.fcpbundle"));
    QDir().mkpath(m_archive->filePath(QStringLiteral("Moved")));
    const struct {
        const char* name;
        QString from;
        QString folder;
        bool move;
    } cases[] = {
        { "duplicate", original, m_archive->mountPoint(), false },
        { "move", original, m_archive->filePath(QStringLiteral("Moved")), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The keyboard on the row acted on, in the outline.
        const QModelIndex from = rowAt(c.from);
        ASSERT_TRUE(from.isValid());
        outline->setFocus(Qt::TabFocusReason);
        outline->selectionModel()->setCurrentIndex(
            from, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        const auto library
            = std::dynamic_pointer_cast<LibraryInstance>(m_window->outlineModel()->rootItemAt(from));
        ASSERT_TRUE(library);
        if (c.move)
            m_window->fileOperationsController()->moveLibrary(library);
        else
            m_window->fileOperationsController()->duplicateLibrary(library);
        ASSERT_TRUE(chooseInSaveSheet(c.folder, QStringLiteral("Wedding"),
            QStringLiteral("copy-to-keyboard-%1").arg(QLatin1String(c.name))));
        // The sheet answered with the mouse: the window system gives the
        // keyboard back to the outline as come by a click.
        ASSERT_TRUE(waitUntil([] { return !QApplication::activeModalWidget(); }));
        outline->clearFocus();
        outline->setFocus(Qt::MouseFocusReason);
        ASSERT_FALSE(platform::showsFocusMark(outline));
        const QString copy = c.folder + QStringLiteral("/Wedding.fcpbundle");
        ASSERT_TRUE(waitUntil([&] {
            const QModelIndex row = rowAt(copy);
            return row.isValid() && outline->selectionModel()->isRowSelected(row.row(), row.parent());
        }));
        ASSERT_TRUE(waitUntil([&] { return m_window->fileOperations().runningCount() == 0; }));
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        const QModelIndex row = rowAt(copy);
        EXPECT_EQ(outline->selectionModel()->selectedRows(), QModelIndexList { row });
        EXPECT_EQ(outline->currentIndex(), row);
        // The keyboard is on a row the user did not click: its ring shows it.
        EXPECT_TRUE(outline->hasFocus());
        EXPECT_TRUE(test::rowRinged(outline, row));
        test::saveScreenshot(
            m_window.get(), QStringLiteral("copy-to-keyboard-%1-done").arg(QLatin1String(c.name)));

        outline->setFocus(Qt::TabFocusReason);
        QTest::keyClick(outline, Qt::Key_F2);
        QLineEdit* editor = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (editor = nameEditor()) != nullptr; }));
        const QRect copyRow = outline->visualRect(rowAt(copy));
        EXPECT_TRUE(copyRow.contains(editor->geometry().center()))
            << "the editor at " << editor->geometry().center().y() << ", the copy's row from "
            << copyRow.top() << " to " << copyRow.bottom();
        test::saveScreenshot(
            m_window.get(), QStringLiteral("copy-to-keyboard-%1-f2").arg(QLatin1String(c.name)));
        QTest::keyClick(editor, Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return nameEditor() == nullptr; }));
        EXPECT_TRUE(QFileInfo::exists(copy));
    }
    EXPECT_FALSE(QFileInfo::exists(original)) << "moved away";
}

// On one disk a move is a rename and a duplicate a copy beside the library:
// afterwards each library shows once, at its place, with its sizes, the one
// acted on selected, and the catalogue saved then holds the same places.
// Within the crawled disk, renamed in its folder, and on a disk whose only
// source is another folder (nothing watches where the library goes).
TEST_F(WindowFileOperationsTest, OnOneDiskEachLibraryShowsOnceAtItsPlace)
{
    const QString projects = m_archive->filePath(QStringLiteral("Projects"));
    ASSERT_TRUE(QDir().mkpath(projects));
    LibraryFixture promo(projects, QStringLiteral("Promo"), QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B09"));
    test::FixtureFiles::writeFile(promo.addEvent(QStringLiteral("Ceremony")).addOriginalMedia(QStringLiteral("A001.mov"), 0),
                                  QByteArray(200'000, 'b'));
    ASSERT_EQ(m_window->sourcesController()->addSource(projects), SourcesController::AddResult::Added);
    for (const char* folder : { "Moved", "Clients/Deep" })
        ASSERT_TRUE(QDir().mkpath(m_disk->filePath(QString::fromLatin1(folder))));
    ASSERT_TRUE(QDir().mkpath(m_archive->filePath(QStringLiteral("Elsewhere"))));

    const auto libraryAt = [&](const QString& path) {
        return std::dynamic_pointer_cast<LibraryInstance>(m_window->outlineModel()->rootItemAt(rowAt(path)));
    };
    QStringList expected { m_disk->filePath(QStringLiteral("Clients/Wedding.fcpbundle")), promo.path() };
    const auto sorted = [&] {
        QStringList list = expected;
        list.sort();
        return list;
    };
    ASSERT_TRUE(waitUntil([&] { return listedPaths() == sorted(); })) << listedPaths().join(u' ').toStdString();

    struct Step {
        const char* label;
        bool move;
        QString from;
        QString folder;
        QString name;
        qint64 media; // bytes of the original media it holds
    };
    const Step steps[] = {
        { "duplicated beside itself", false, m_disk->filePath(QStringLiteral("Clients/Wedding.fcpbundle")),
          m_disk->filePath(QStringLiteral("Clients")), QStringLiteral("Wedding Copy"), 300'000 },
        { "moved to another folder", true, m_disk->filePath(QStringLiteral("Clients/Wedding Copy.fcpbundle")),
          m_disk->filePath(QStringLiteral("Moved")), QStringLiteral("Wedding Copy"), 300'000 },
        { "renamed in its folder", true, m_disk->filePath(QStringLiteral("Clients/Wedding.fcpbundle")),
          m_disk->filePath(QStringLiteral("Clients")), QStringLiteral("Wedding Final"), 300'000 },
        { "moved into a folder below", true, m_disk->filePath(QStringLiteral("Clients/Wedding Final.fcpbundle")),
          m_disk->filePath(QStringLiteral("Clients/Deep")), QStringLiteral("Wedding Final"), 300'000 },
        { "moved out of its source", true, promo.path(), m_archive->filePath(QStringLiteral("Elsewhere")),
          QStringLiteral("Promo"), 200'000 },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        const QString to = step.folder + QLatin1Char('/') + step.name + QStringLiteral(".fcpbundle");
        const auto library = libraryAt(step.from);
        ASSERT_TRUE(library);
        if (step.move)
            m_window->fileOperationsController()->moveLibrary(library);
        else
            m_window->fileOperationsController()->duplicateLibrary(library);
        ASSERT_TRUE(chooseInSaveSheet(step.folder, step.name, QStringLiteral("save_sheet")));
        if (step.move)
            expected.removeOne(step.from);
        expected << to;
        ASSERT_TRUE(waitUntil([&] { return m_window->fileOperations().runningCount() == 0 && listedPaths() == sorted(); }))
            << listedPaths().join(u' ').toStdString();
        EXPECT_FALSE(visible<QMessageBox>());
        EXPECT_EQ(QFileInfo(to + QStringLiteral("/Ceremony/Original Media/A001.mov")).size(), step.media);
        EXPECT_EQ(QFileInfo::exists(step.from), !step.move);
        EXPECT_TRUE(waitUntil([&] {
            const auto shown = libraryAt(to);
            return shown && shown->totalSize() >= uint64_t(step.media)
                && m_window->outlineView()->selectionModel()->isRowSelected(rowAt(to).row(), {});
        }));
        // The disk's events of the rename come in later: they change nothing.
        QTest::qWait(1500);
        EXPECT_EQ(listedPaths(), sorted());
        // The disk's events are followed at the new place.
        const auto volume = std::dynamic_pointer_cast<VolumeInstance>(libraryAt(to)->volume());
        ASSERT_TRUE(volume);
        EXPECT_TRUE(waitUntil([&] {
            const QStringList watched = volume->watchedPaths();
            return watched.contains(to) && watched.contains(step.from) == !step.move;
        })) << volume->watchedPaths().join(u' ').toStdString();
        // What is written into the library at its new place is counted. Each
        // step writes a file of its own: one carried along from an earlier
        // step would only be rewritten, and the size would not grow.
        const uint64_t before = libraryAt(to)->totalSize();
        const QString added
            = to + QStringLiteral("/Ceremony/Original Media/") + QString::fromLatin1(step.label) + QStringLiteral(".mov");
        test::FixtureFiles::writeFile(added, QByteArray(50'000, 'c'));
        EXPECT_TRUE(waitUntil([&] {
            const auto shown = libraryAt(to);
            return shown && shown->totalSize() >= before + 50'000;
        })) << libraryAt(to)->totalSize();
    }
    test::saveScreenshot(m_window.get(), QStringLiteral("one_disk"));

    ASSERT_TRUE(m_catalogue->saveLibrariesImmediately());
    auto saved = Catalogue::create(m_data.path());
    ASSERT_TRUE(saved->loadLibraries());
    QStringList savedPaths;
    for (const auto& volume : saved->volumes()) {
        for (const auto& item : volume->rootItems()) {
            if (std::dynamic_pointer_cast<LibraryInstance>(item))
                savedPaths << item->fullPath();
        }
    }
    savedPaths.sort();
    EXPECT_EQ(savedPaths, sorted());
}

// The delete sheet tells what will happen: the Trash while every library's
// disk has one; deleting completely once one has none, and even then each
// library goes to a Trash wherever one can take it.
TEST_F(WindowFileOperationsTest, DeletingSaysDeleteCompletelyOnlyWhenADiskHasNoTrash)
{
    // Two disks with a Trash (an ext4 image and a tmpfs): the sheet offers the Trash.
    LibraryFixture other(m_archive->mountPoint(), QStringLiteral("Promo"));
    ASSERT_TRUE(m_window->sourcesController()->addLibrary(other.path()));
    ASSERT_TRUE(waitUntil([&] { return libraryNamed(QStringLiteral("Promo")) != nullptr; }));
    m_window->outlineView()->selectAll();
    m_window->fileOperationsController()->deleteSelectedLibraries();
    QAbstractButton* confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (confirm = alertButton(QStringLiteral("Send To Trash"))) != nullptr; }));
    test::saveScreenshot(visible<QMessageBox>(), QStringLiteral("trash"));
    alertButton(QStringLiteral("Cancel"))->click();
    ASSERT_TRUE(waitUntil([&] { return visible<QMessageBox>() == nullptr; }));

    // A third disk whose Trash cannot be made (a file stands where it would go): the sheet says
    // what happens there, and asks with Cancel as the default.
    auto scratch = ScratchMount::tmpfs(QStringLiteral("Scratch"));
    ASSERT_TRUE(scratch);
    test::FixtureFiles::writeFile(scratch->filePath(QStringLiteral(".Trash-0")), QByteArray("not a folder"));
    LibraryFixture reel(scratch->mountPoint(), QStringLiteral("Reel"));
    ASSERT_TRUE(m_window->sourcesController()->addLibrary(reel.path()));
    ASSERT_TRUE(waitUntil([&] { return libraryNamed(QStringLiteral("Reel")) != nullptr; }));
    m_window->outlineView()->selectAll();
    m_window->fileOperationsController()->deleteSelectedLibraries();
    ASSERT_TRUE(waitUntil([&] { return (confirm = alertButton(QStringLiteral("Delete Completely"))) != nullptr; }));
    EXPECT_EQ(visible<QMessageBox>()->text(), QStringLiteral("Delete Libraries?"));
    EXPECT_EQ(visible<QMessageBox>()->informativeText(),
              QStringLiteral("Are you sure that you wish to delete the 3 selected libraries?"));
    ASSERT_TRUE(visible<QMessageBox>()->defaultButton());
    EXPECT_EQ(visible<QMessageBox>()->defaultButton()->text(), QStringLiteral("Cancel"));
    test::saveScreenshot(visible<QMessageBox>(), QStringLiteral("confirm"));
    confirm->click();
    ASSERT_TRUE(waitUntil([&] {
        return m_window->fileOperations().runningCount() == 0 && !QFileInfo::exists(reel.path())
            && !QFileInfo::exists(other.path());
    }));
    // Where a Trash exists the libraries still go there; only the third is gone for good.
    EXPECT_TRUE(QFileInfo::exists(m_disk->filePath(QStringLiteral(".Trash-0/files/Wedding.fcpbundle"))));
    EXPECT_TRUE(QFileInfo::exists(m_archive->filePath(QStringLiteral(".Trash-0/files/Promo.fcpbundle"))));
    EXPECT_FALSE(QFileInfo::exists(m_disk->filePath(QStringLiteral("Clients/Wedding.fcpbundle"))));
    EXPECT_TRUE(QFileInfo(scratch->filePath(QStringLiteral(".Trash-0"))).isFile());
}

// A copy that fails (a read-only disk) says so, and the library stays as it
// was; on a full disk, the reason names the disk that is full.
TEST_F(WindowFileOperationsTest, AFailedCopyIsShown)
{
    ASSERT_TRUE(m_archive->setReadOnly(true));
    m_window->fileOperationsController()->duplicateLibrary(libraryNamed(QStringLiteral("Wedding")));
    ASSERT_TRUE(chooseInSaveSheet(m_archive->mountPoint(), QStringLiteral("Wedding"), QStringLiteral("chosen")));
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (alert = visible<QMessageBox>()) != nullptr; }));
    EXPECT_EQ(alert->text(), QStringLiteral("Copying Failed"));
    EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("Is your disk full?")));
    EXPECT_GT(alert->informativeText().size(), 80) << "the reason is told";
    test::saveScreenshot(alert, QStringLiteral("failed"));
    EXPECT_TRUE(QFileInfo::exists(m_disk->filePath(QStringLiteral("Clients/Wedding.fcpbundle/Ceremony/Original Media/A001.mov"))));
    EXPECT_TRUE(libraryNamed(QStringLiteral("Wedding"))->operationInProgress().isEmpty());
    alert->buttons().first()->click();
    ASSERT_TRUE(waitUntil([&] { return !visible<QMessageBox>(); }));

    // 4 MB of room for 5 MB of media.
    ASSERT_TRUE(m_archive->setReadOnly(false));
    test::FixtureFiles::writeFile(m_disk->filePath(QStringLiteral("Clients/Wedding.fcpbundle/Ceremony/Original Media/A002.mov")),
                                  QByteArray(5'000'000, 'b'));
    m_window->fileOperationsController()->duplicateLibrary(libraryNamed(QStringLiteral("Wedding")));
    ASSERT_TRUE(chooseInSaveSheet(m_archive->mountPoint(), QStringLiteral("Wedding"), QStringLiteral("chosen_full")));
    ASSERT_TRUE(waitUntil([&] { return (alert = visible<QMessageBox>()) != nullptr; }));
    EXPECT_EQ(alert->text(), QStringLiteral("Copying Failed"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("\"Wedding.fcpbundle\" (5.3 MB) could not be copied: the disk "
                                                       "\"Archive\" has not enough free space for it."));
    test::saveScreenshot(alert, QStringLiteral("full"));
    EXPECT_EQ(filesUnder(m_archive->mountPoint()), QStringList());
}

// Names that are no plain file name are refused in the sheet itself.
TEST_F(WindowFileOperationsTest, TheSaveSheetRefusesUnsafeNames)
{
    // The disk's source reaches the sources list after the library reaches the outline.
    const SourcesModel* sources = m_window->sourcesPaneController()->sourcesList()->model();
    ASSERT_TRUE(waitUntil([&] {
        const auto source = sources->rowCount() > 0 ? sources->sourceAt(0) : nullptr;
        return source && source->volume() && source->volume()->online();
    }));
    m_window->fileOperationsController()->duplicateLibrary(libraryNamed(QStringLiteral("Wedding")));
    SaveLibraryDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = visible<SaveLibraryDialog>()) != nullptr; }));
    EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("Wedding.fcpbundle"));
    // It opens in the first active source on line.
    EXPECT_EQ(dialog->folderField()->text().toStdString(), m_disk->mountPoint().toStdString());
    for (const QString& name : { QStringLiteral("../Escape"), QStringLiteral(".."), QStringLiteral("   ") }) {
        dialog->nameField()->setText(name);
        dialog->acceptButton()->click();
        EXPECT_TRUE(dialog->isVisible()) << name.toStdString();
        EXPECT_TRUE(dialog->errorLabel()->isVisible()) << name.toStdString();
    }
    // Return in the name field presses the sheet's own button, not Cancel.
    EXPECT_TRUE(dialog->acceptButton()->isDefault());
    dialog->nameField()->setText(QStringLiteral(".."));
    dialog->errorLabel()->hide();
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->errorLabel()->isVisible());
    test::saveScreenshot(dialog, QStringLiteral("refused"));
    dialog->reject();
    EXPECT_EQ(m_window->fileOperations().runningCount(), 0);
}

// A media file copied with the progress sheet, which closes at the end.
TEST_F(WindowFileOperationsTest, CopyMediaShowsTheProgressSheet)
{
    const QString clip = m_disk->filePath(QStringLiteral("Clients/Wedding.fcpbundle/Ceremony/Original Media/A001.mov"));
    m_window->fileOperations().setSuspended(true);
    m_window->fileOperationsController()->copyMedia(clip);
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = visible<QFileDialog>()) != nullptr; }));
    dialog->selectFile(m_archive->filePath(QStringLiteral("Take")));
    test::saveScreenshot(dialog, QStringLiteral("save"));
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(waitUntil([&] { return m_window->fileOperationsController()->progressSheet() && m_window->fileOperationsController()->progressSheet()->isVisible(); }));
    EXPECT_EQ(m_window->fileOperationsController()->progressSheet()->textField()->text(), QStringLiteral("Copying media..."));
    test::saveScreenshot(m_window->fileOperationsController()->progressSheet(), QStringLiteral("progress"));
    m_window->fileOperations().setSuspended(false);
    ASSERT_TRUE(waitUntil([&] { return !m_window->fileOperationsController()->progressSheet()->isVisible(); }));
    EXPECT_EQ(QFileInfo(m_archive->filePath(QStringLiteral("Take.mov"))).size(), 300'000);

    // Cancel in the sheet stops the copy: nothing is left and nothing is said.
    m_window->fileOperations().setSuspended(true);
    m_window->fileOperationsController()->copyMedia(clip);
    ASSERT_TRUE(waitUntil([&] { return (dialog = visible<QFileDialog>()) != nullptr; }));
    dialog->selectFile(m_archive->filePath(QStringLiteral("Second")));
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(waitUntil([&] { return m_window->fileOperationsController()->progressSheet()->isVisible(); }));
    m_window->fileOperationsController()->progressSheet()->cancelButton()->click();
    m_window->fileOperations().setSuspended(false);
    ASSERT_TRUE(waitUntil([&] {
        return !m_window->fileOperationsController()->progressSheet()->isVisible() && m_window->fileOperations().runningCount() == 0;
    }));
    EXPECT_FALSE(QFileInfo::exists(m_archive->filePath(QStringLiteral("Second.mov"))));
    EXPECT_TRUE(QDir(m_archive->mountPoint()).entryList({ QStringLiteral("*.copy") }).isEmpty());
    EXPECT_FALSE(visible<QMessageBox>());
}

// A copy or move under way is cancelled from its library's row: its
// disclosure is the cancel button, which a screen reader reads by name, and
// a click on it, or the key that opens a row, cancels the copy and leaves
// the row closed. What the copy wrote goes, the original stays as it was,
// and the row comes back as before. The copy is held, under way, at a file
// of the library that the test keeps leased.
TEST_F(WindowFileOperationsTest, ACopyOrMoveIsCancelledFromItsRow)
{
    const QString original = m_disk->filePath(QStringLiteral("Clients/Wedding.fcpbundle"));
    const QString notes = original + QStringLiteral("/Transfer Notes.txt");
    test::FixtureFiles::writeFile(notes, "Cards 1 and 2 copied.\n");
    const QStringList originalFiles = filesUnder(original);
    LibraryOutlineView* outline = m_window->outlineView();
    const auto cancelButton = [outline](const QModelIndex& row) {
        for (const RowHit& hit : outline->cellDelegate()->pressableControls(outline->rowOption(row), row)) {
            if (hit.control == RowControl::Disclosure)
                return hit;
        }
        return RowHit {};
    };

    struct Way {
        const char* what;
        bool move;
        bool byKey;
    };
    for (const Way& way : { Way { "a click on the duplicate's cancel button", false, false },
                            Way { "the expand key on the move's row", true, true } }) {
        SCOPED_TRACE(way.what);
        WriteLease lease(notes);
        ASSERT_TRUE(lease.held());
        if (way.move)
            m_window->fileOperationsController()->moveLibrary(libraryNamed(QStringLiteral("Wedding")));
        else
            m_window->fileOperationsController()->duplicateLibrary(libraryNamed(QStringLiteral("Wedding")));
        ASSERT_TRUE(chooseInSaveSheet(m_archive->mountPoint(), QStringLiteral("Wedding"), QStringLiteral("destination")));
        ASSERT_TRUE(waitUntil([&] { return lease.someoneWaits(); })) << "the copy never reached the held file";
        const QString operation = way.move ? LibraryFileOperations::moveName() : LibraryFileOperations::duplicationName();
        QModelIndex row;
        ASSERT_TRUE(waitUntil([&] {
            row = rowNamed(QStringLiteral("Wedding - ") + operation);
            return row.isValid() && row.data(RowProgressRole).isValid();
        }));
        EXPECT_TRUE(QFileInfo(m_archive->filePath(QStringLiteral("Wedding.copy"))).isDir()) << "the copy is under way";
        EXPECT_EQ(LibraryCellDelegate::rowState(row)->closedDisclosureImage, QStringLiteral("picto-cancel"));
        test::saveScreenshot(m_window.get(), way.move ? QStringLiteral("move_cancel") : QStringLiteral("duplicate_cancel"));

        // The row cannot be selected.
        const QPoint name = outline->cellDelegate()->nameRect(outline->rowOption(row), row).center();
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, name);
        EXPECT_FALSE(outline->selectionModel()->isRowSelected(row.row(), {}));
        // A screen reader finds the cancel button, by name, among the row's controls.
        // (The outline lists its header first.)
        QAccessibleInterface* accessibleRow = QAccessible::queryAccessibleInterface(outline)->child(1 + row.row());
        ASSERT_TRUE(accessibleRow);
        QAccessibleInterface* cancel = nullptr;
        for (int i = 0; i < accessibleRow->childCount(); ++i) {
            if (accessibleRow->child(i)->text(QAccessible::Name) == QStringLiteral("Cancel ") + operation)
                cancel = accessibleRow->child(i);
        }
        ASSERT_TRUE(cancel);
        EXPECT_EQ(cancel->role(), QAccessible::Button);
        EXPECT_EQ(cancel->actionInterface()->actionNames(), QStringList { QAccessibleActionInterface::pressAction() });

        if (way.byKey) {
            outline->setFocus();
            outline->setCurrentIndex(row);
            QTest::keyClick(outline, Qt::Key_Right);
        } else {
            const RowHit button = cancelButton(row);
            ASSERT_EQ(button.control, RowControl::Disclosure);
            QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, button.rect.center());
        }
        EXPECT_FALSE(outline->isExpanded(row));
        // The disk answers again: the copy sees it was cancelled and removes what it wrote.
        lease.release();
        ASSERT_TRUE(waitUntil([&] { return m_window->fileOperations().runningCount() == 0; }));
        EXPECT_EQ(filesUnder(m_archive->mountPoint()), QStringList());
        EXPECT_EQ(filesUnder(original), originalFiles);
        EXPECT_FALSE(visible<QMessageBox>()) << "a cancelled copy is no failure";

        ASSERT_TRUE(waitUntil([&] { return rowNamed(QStringLiteral("Wedding")).isValid(); }));
        row = rowNamed(QStringLiteral("Wedding"));
        EXPECT_EQ(libraryNamed(QStringLiteral("Wedding"))->fullPath(), original);
        EXPECT_FALSE(row.data(RowProgressRole).isValid());
        EXPECT_EQ(LibraryCellDelegate::rowState(row)->closedDisclosureImage, QStringLiteral("pictos-closed"));
        EXPECT_FALSE(outline->isExpanded(row));
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {},
                          outline->cellDelegate()->nameRect(outline->rowOption(row), row).center());
        EXPECT_TRUE(outline->selectionModel()->isRowSelected(row.row(), {}));
        test::saveScreenshot(m_window.get(), way.move ? QStringLiteral("move_cancelled") : QStringLiteral("duplicate_cancelled"));
    }
}

// The libraries given to the window are among the desktop's recent files,
// under Quillory's name: one added (as from the open panel, a drop or the
// command line) and a copy it made. The next start takes out what Quillory
// put there, and only that.
TEST_F(WindowFileOperationsTest, LibrariesGivenAreAmongTheRecentFiles)
{
    const test::RecentList recent(platform::RecentDocuments::defaultPath());
    const QString original = m_disk->filePath(QStringLiteral("Clients/Wedding.fcpbundle"));
    const QString copy = m_archive->filePath(QStringLiteral("Wedding Copy.fcpbundle"));
    const QString notes = m_disk->filePath(QStringLiteral("notes.txt"));
    ASSERT_EQ(m_window->sourcesController()->addPaths({ original }), 1);
    m_window->fileOperationsController()->duplicateLibrary(libraryNamed(QStringLiteral("Wedding")));
    ASSERT_TRUE(chooseInSaveSheet(m_archive->mountPoint(), QStringLiteral("Wedding Copy"), QStringLiteral("copy")));
    using Entries = std::map<QString, QStringList>;
    ASSERT_TRUE(waitUntil([&] { return recent.entries().count(copy) > 0; }));
    EXPECT_EQ(recent.entries(), (Entries { { original, { "Quillory" } }, { copy, { "Quillory" } } }));

    // Other applications used the library too, and a file of their own.
    ASSERT_TRUE(recent.registerAs(QStringLiteral("org.gnome.Nautilus"), original));
    ASSERT_TRUE(recent.registerAs(QStringLiteral("org.gnome.TextEditor"), notes));
    LibraryWindowController next(m_catalogue, Preferences(m_defaults));
    const Entries others { { original, { "org.gnome.Nautilus" } }, { notes, { "org.gnome.TextEditor" } } };
    EXPECT_TRUE(waitUntil([&] { return recent.entries() == others; }));
}

// A library that Final Cut Pro holds open is copied only after a warning,
// which the user may turn off for duplicates; a move always warns.
TEST_F(WindowFileOperationsTest, CopyingAnOpenLibraryIsWarnedAbout)
{
    LibraryFixture open(m_disk->filePath(QStringLiteral("Clients")), QStringLiteral("Open"));
    open.addLockFile();
    open.writeLockInfo(QStringLiteral("lee"), QStringLiteral("edit-mac"));
    ASSERT_TRUE(m_window->sourcesController()->addLibrary(open.path()));
    ASSERT_TRUE(waitUntil([&] { return libraryNamed(QStringLiteral("Open")) != nullptr; }));
    const auto library = libraryNamed(QStringLiteral("Open"));
    ASSERT_TRUE(waitUntil([&] { return library->openState(); }));
    m_window->fileOperations().setSuspended(true);

    m_window->fileOperationsController()->duplicateLibrary(library);
    ASSERT_TRUE(chooseInSaveSheet(m_archive->mountPoint(), QStringLiteral("First"), QStringLiteral("open")));
    QAbstractButton* go = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (go = alertButton(QStringLiteral("Duplicate Library"))) != nullptr; }));
    QMessageBox* warning = visible<QMessageBox>();
    EXPECT_EQ(warning->text(), QStringLiteral("Please ensure that library is not open in FCP"));
    ASSERT_TRUE(warning->checkBox());
    warning->checkBox()->setChecked(true);
    test::saveScreenshot(warning, QStringLiteral("warning"));
    EXPECT_EQ(m_window->fileOperations().runningCount(), 0) << "nothing starts before the answer";
    go->click();
    EXPECT_EQ(m_window->fileOperations().runningCount(), 1);
    EXPECT_TRUE(m_window->preferences().dontWarnBeforeCopy());
    m_window->fileOperations().cancelAll();
    m_window->fileOperations().setSuspended(false);
    ASSERT_TRUE(waitUntil([&] { return m_window->fileOperations().runningCount() == 0 && !visible<QMessageBox>(); }));

    // Told not to warn again: the next duplicate starts at once.
    m_window->fileOperations().setSuspended(true);
    m_window->fileOperationsController()->duplicateLibrary(library);
    ASSERT_TRUE(chooseInSaveSheet(m_archive->mountPoint(), QStringLiteral("Second"), QStringLiteral("again")));
    EXPECT_EQ(m_window->fileOperations().runningCount(), 1);
    EXPECT_FALSE(visible<QMessageBox>());
    m_window->fileOperations().cancelAll();
    m_window->fileOperations().setSuspended(false);
    ASSERT_TRUE(waitUntil([&] { return m_window->fileOperations().runningCount() == 0; }));

    // A move still warns, and Cancel leaves everything as it was.
    m_window->fileOperationsController()->moveLibrary(library);
    ASSERT_TRUE(chooseInSaveSheet(m_archive->mountPoint(), QStringLiteral("Moved"), QStringLiteral("move")));
    QAbstractButton* cancel = nullptr;
    ASSERT_TRUE(waitUntil([&] { return alertButton(QStringLiteral("Move Library")) && (cancel = alertButton(QStringLiteral("Cancel"))); }));
    EXPECT_FALSE(visible<QMessageBox>()->checkBox() && visible<QMessageBox>()->checkBox()->isVisible());
    cancel->click();
    EXPECT_EQ(m_window->fileOperations().runningCount(), 0);
    EXPECT_TRUE(QFileInfo::exists(open.path()));
    EXPECT_TRUE(QDir(m_archive->mountPoint()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// The library's own place, proposed by the sheet with its own name, is
// refused in the sheet as already there, before any question: Replace would
// have done nothing. For a duplicate and a move alike.
TEST_F(WindowFileOperationsTest, TheLibrarysOwnPlaceIsRefusedBeforeAnyQuestion)
{
    const QString clients = m_disk->filePath(QStringLiteral("Clients"));
    for (const bool move : { false, true }) {
        SCOPED_TRACE(move ? "move" : "duplicate");
        const auto library = libraryNamed(QStringLiteral("Wedding"));
        if (move)
            m_window->fileOperationsController()->moveLibrary(library);
        else
            m_window->fileOperationsController()->duplicateLibrary(library);
        SaveLibraryDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (dialog = visible<SaveLibraryDialog>()) != nullptr; }));
        dialog->folderField()->setText(clients);
        dialog->acceptButton()->click();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(visible<QMessageBox>()) << "no Replace? for the library itself";
        EXPECT_TRUE(dialog->errorLabel()->isVisible());
        EXPECT_EQ(dialog->errorLabel()->text(),
                  QStringLiteral("\"Wedding.fcpbundle\" is already there: choose another folder or name."));
        test::saveScreenshot(dialog, move ? QStringLiteral("own_place_move") : QStringLiteral("own_place_duplicate"));
        dialog->reject();
        ASSERT_TRUE(waitUntil([&] { return !visible<SaveLibraryDialog>(); }));
        EXPECT_EQ(m_window->fileOperations().runningCount(), 0);
    }
}

// "Choose..." on a folder inside a library (an event folder of another) is
// refused with the reason in the sheet, and "Where" keeps the folder it
// showed; a plain folder is taken.
TEST_F(WindowFileOperationsTest, AFolderInsideALibraryIsNoDestination)
{
    LibraryFixture promo(m_disk->filePath(QStringLiteral("Clients")), QStringLiteral("Promo"),
                         QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B09"));
    promo.addEvent(QStringLiteral("Teaser"));
    const QString event = promo.path() + QStringLiteral("/Teaser");
    ASSERT_TRUE(QFileInfo(event).isDir());
    ASSERT_TRUE(QDir().mkpath(m_archive->filePath(QStringLiteral("Deliveries"))));
    m_window->fileOperationsController()->duplicateLibrary(libraryNamed(QStringLiteral("Wedding")));
    SaveLibraryDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = visible<SaveLibraryDialog>()) != nullptr; }));
    const QString before = dialog->folderField()->text();
    // Chooses a folder in the folder dialog as a user types its path there.
    const auto choose = [&](const QString& folder) {
        QPushButton* button = nullptr;
        for (QPushButton* candidate : dialog->findChildren<QPushButton*>()) {
            if (candidate->text() == QStringLiteral("Choose..."))
                button = candidate;
        }
        ASSERT_TRUE(button);
        button->click();
        QFileDialog* folders = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (folders = test::visibleChild<QFileDialog>(*dialog)) != nullptr; }));
        auto* typed = folders->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(typed);
        typed->setText(folder);
        QTest::keyClick(typed, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return !folders->isVisible(); }));
    };
    const int height = dialog->height();
    // A link that leads into the event, and the library's own bundle.
    const QString link = m_disk->filePath(QStringLiteral("IntoPromo"));
    ASSERT_TRUE(QFile::link(event, link));
    const QString wedding = m_disk->filePath(QStringLiteral("Clients/Wedding.fcpbundle"));
    const QString inside = QStringLiteral(": a library cannot be put inside a library or a cache.");
    const struct {
        const char* name;
        QString folder;
        QString refusal;
    } refused[] = {
        { "inside_a_library", event, QStringLiteral("\"Teaser\" lies inside \"Promo.fcpbundle\"") + inside },
        { "link_into_a_library", link,
          QStringLiteral("\"IntoPromo\" leads to \"%1\", inside \"Promo.fcpbundle\"").arg(event) + inside },
        { "its_own_bundle", wedding,
          QStringLiteral("A library cannot go inside itself: choose a folder outside \"Wedding.fcpbundle\".") },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        choose(c.folder);
        EXPECT_EQ(dialog->folderField()->text(), before);
        EXPECT_TRUE(dialog->errorLabel()->isVisible());
        EXPECT_EQ(dialog->errorLabel()->text(), c.refusal);
        EXPECT_GT(dialog->height(), height) << "the sheet makes room for the reason";
        test::saveScreenshot(dialog, QString::fromLatin1(c.name));
        // Typed as "Where" rather than chosen, the sheet's button refuses it too.
        dialog->folderField()->setText(c.folder);
        dialog->acceptButton()->click();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->errorLabel()->text(), c.refusal);
        dialog->folderField()->setText(before);
    }
    // The reason gone, so is its room; and once more through the name field.
    choose(m_archive->filePath(QStringLiteral("Deliveries")));
    EXPECT_EQ(dialog->folderField()->text(), m_archive->filePath(QStringLiteral("Deliveries")));
    EXPECT_FALSE(dialog->errorLabel()->isVisible());
    EXPECT_EQ(dialog->height(), height);
    test::saveScreenshot(dialog, QStringLiteral("refusal_gone"));
    choose(link);
    ASSERT_TRUE(dialog->errorLabel()->isVisible());
    QTest::keyClicks(dialog->nameField(), QStringLiteral("x"));
    EXPECT_FALSE(dialog->errorLabel()->isVisible());
    EXPECT_EQ(dialog->height(), height);
    dialog->reject();
    EXPECT_EQ(m_window->fileOperations().runningCount(), 0);
}

// A library being copied or moved never becomes part of the selection,
// whatever selects it: Select All (Ctrl+A, or asked by the program), a
// range with Shift, a click. The others are selected as asked.
TEST_F(WindowFileOperationsTest, ABusyLibraryStaysOutOfEverySelection)
{
    const QString clients = m_disk->filePath(QStringLiteral("Clients"));
    LibraryFixture birthday(clients, QStringLiteral("Birthday"), QStringLiteral("0D5E2A61-7B1C-4E0F-8A3D-5C9B2E4F6A02"));
    LibraryFixture promo(clients, QStringLiteral("Promo"), QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B09"));
    LibraryFixture reel(clients, QStringLiteral("Reel"), QStringLiteral("7C1D3B84-2E5F-4A6B-8C9D-0E1F2A3B4C5D"));
    for (const QString& path : { birthday.path(), promo.path(), reel.path() })
        ASSERT_TRUE(m_window->sourcesController()->addLibrary(path));
    ASSERT_TRUE(waitUntil([&] { return m_window->outlineModel()->rowCount() == 4; }));
    ASSERT_TRUE(QDir().mkpath(m_disk->filePath(QStringLiteral("Moved"))));
    // Held in the queue: Promo copied to the other disk, Birthday moved on its own.
    m_window->fileOperations().setSuspended(true);
    m_window->fileOperationsController()->duplicateLibrary(libraryNamed(QStringLiteral("Promo")));
    ASSERT_TRUE(chooseInSaveSheet(m_archive->mountPoint(), QStringLiteral("Promo"), QStringLiteral("busy_copy")));
    m_window->fileOperationsController()->moveLibrary(libraryNamed(QStringLiteral("Birthday")));
    ASSERT_TRUE(chooseInSaveSheet(m_disk->filePath(QStringLiteral("Moved")), QStringLiteral("Birthday"),
                                  QStringLiteral("busy_move")));
    ASSERT_EQ(m_window->fileOperations().runningCount(), 2);
    LibraryOutlineView* outline = m_window->outlineView();
    const auto selectedPaths = [&] {
        QStringList paths;
        for (const QModelIndex& row : outline->selectionModel()->selectedRows())
            paths << m_window->outlineModel()->rootItemAt(row)->fullPath();
        paths.sort();
        return paths;
    };
    const QStringList free { clients + QStringLiteral("/Reel.fcpbundle"), clients + QStringLiteral("/Wedding.fcpbundle") };

    outline->setFocus();
    QTest::keyClick(outline, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(selectedPaths(), free);
    test::saveScreenshot(m_window.get(), QStringLiteral("select_all_busy"));

    outline->clearSelection();
    outline->selectAll();
    EXPECT_EQ(selectedPaths(), free);

    outline->clearSelection();
    const auto clickName = [&](int row, Qt::KeyboardModifiers modifiers) {
        const QModelIndex index = m_window->outlineModel()->index(row, 0);
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, modifiers,
                          outline->cellDelegate()->nameRect(outline->rowOption(index), index).center());
    };
    clickName(0, Qt::NoModifier);
    clickName(m_window->outlineModel()->rowCount() - 1, Qt::ShiftModifier);
    EXPECT_EQ(selectedPaths(), free);

    // A range made with Shift and the arrows goes on past the busy rows
    // (Birthday and Promo, listed between Wedding and Reel), leaving them out.
    ASSERT_EQ(rowNamed(QStringLiteral("Wedding")).row(), 0);
    ASSERT_EQ(rowNamed(QStringLiteral("Reel")).row(), 3);
    clickName(3, Qt::NoModifier);
    QTest::keyClick(outline, Qt::Key_A, Qt::ControlModifier);
    for (int step = 0; step < 3; ++step)
        QTest::keyClick(outline, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(selectedPaths(), free);
    test::saveScreenshot(m_window.get(), QStringLiteral("shift_range_over_busy"));

    m_window->fileOperations().cancelAll();
    m_window->fileOperations().setSuspended(false);
    ASSERT_TRUE(waitUntil([&] { return m_window->fileOperations().runningCount() == 0; }));
    // Free again, they are selected with the rest.
    QTest::keyClick(outline, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(selectedPaths().size(), 4) << selectedPaths().join(u' ').toStdString();
}

// A move within one disk is a rename, which cannot be cancelled: its row
// keeps its name and disclosure triangle (no cancel picture, no cancel for a
// screen reader), shows the move under way, and says so while the disk
// keeps it waiting. Once the disk answers, the library is at its new place.
TEST_F(WindowFileOperationsTest, AMoveWithinOneDiskOffersNoCancel)
{
    ASSERT_TRUE(QDir().mkpath(m_disk->filePath(QStringLiteral("Moved"))));
    m_window->fileOperations().setPatience(200);
    LibraryOutlineView* outline = m_window->outlineView();
    m_window->fileOperationsController()->moveLibrary(libraryNamed(QStringLiteral("Wedding")));
    SaveLibraryDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = visible<SaveLibraryDialog>()) != nullptr; }));
    dialog->folderField()->setText(m_disk->filePath(QStringLiteral("Moved")));
    test::FrozenDisk frozen(m_disk->mountPoint());
    ASSERT_TRUE(frozen.frozen());
    dialog->acceptButton()->click();
    ASSERT_TRUE(waitUntil([&] { return test::FrozenDisk::waiting() > 0; })) << "the move waits for the disk";

    QModelIndex row = rowNamed(QStringLiteral("Wedding"));
    ASSERT_TRUE(row.isValid()) << "the row keeps its name";
    EXPECT_FALSE(rowNamed(QStringLiteral("Wedding - ") + LibraryFileOperations::moveName()).isValid());
    EXPECT_EQ(LibraryCellDelegate::rowState(row)->closedDisclosureImage, QStringLiteral("pictos-closed"));
    EXPECT_TRUE(waitUntil([&] {
        return rowNamed(QStringLiteral("Wedding")).data(RowProgressTextRole).toString()
            == LibraryFileOperations::notAnsweringText();
    })) << rowNamed(QStringLiteral("Wedding")).data(RowProgressTextRole).toString().toStdString();
    row = rowNamed(QStringLiteral("Wedding"));
    QAccessibleInterface* accessibleRow = QAccessible::queryAccessibleInterface(outline)->child(row.row());
    ASSERT_TRUE(accessibleRow);
    for (int i = 0; i < accessibleRow->childCount(); ++i)
        EXPECT_FALSE(accessibleRow->child(i)->text(QAccessible::Name).startsWith(QStringLiteral("Cancel")));
    EXPECT_FALSE(m_window->fileOperations().cancelCopyOf(*libraryNamed(QStringLiteral("Wedding"))));
    test::saveScreenshot(m_window.get(), QStringLiteral("move_disk_not_answering"));

    frozen.answerAgain();
    const QString moved = m_disk->filePath(QStringLiteral("Moved/Wedding.fcpbundle"));
    ASSERT_TRUE(waitUntil([&] {
        return m_window->fileOperations().runningCount() == 0 && listedPaths() == QStringList { moved };
    })) << listedPaths().join(u' ').toStdString();
    EXPECT_FALSE(rowNamed(QStringLiteral("Wedding")).data(RowProgressRole).isValid());
    EXPECT_FALSE(visible<QMessageBox>());
}

// A move to another disk whose original could not be removed once copied
// (its folder made immutable) is refused before anything is copied, with
// the reason. Where the removal fails all the same (the folder made
// immutable while the copy runs), the move says so, and the emptied
// folder left behind is not listed as a library, nor found as one again.
TEST_F(WindowFileOperationsTest, AMoveThatCannotRemoveItsOriginal)
{
    const QString clients = m_disk->filePath(QStringLiteral("Clients"));
    const QString original = clients + QStringLiteral("/Wedding.fcpbundle");
    {
        test::FileFlag immutable(clients, test::FileFlag::Immutable);
        ASSERT_TRUE(immutable.set());
        m_window->fileOperationsController()->moveLibrary(libraryNamed(QStringLiteral("Wedding")));
        ASSERT_TRUE(chooseInSaveSheet(m_archive->mountPoint(), QStringLiteral("Wedding"), QStringLiteral("immutable")));
        QMessageBox* alert = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (alert = visible<QMessageBox>()) != nullptr; }));
        EXPECT_EQ(alert->text(), QStringLiteral("Moving Failed"));
        EXPECT_EQ(alert->informativeText(),
                  QStringLiteral("\"Wedding\" cannot be moved: once copied, its original could not be removed (%1: "
                                 "Operation not permitted). Nothing was copied.")
                      .arg(clients));
        test::saveScreenshot(alert, QStringLiteral("refused"));
        alert->buttons().first()->click();
        ASSERT_TRUE(waitUntil([&] { return m_window->fileOperations().runningCount() == 0 && !visible<QMessageBox>(); }));
        EXPECT_EQ(filesUnder(m_archive->mountPoint()), QStringList());
        EXPECT_EQ(listedPaths(), QStringList { original });
        EXPECT_TRUE(libraryNamed(QStringLiteral("Wedding"))->operationInProgress().isEmpty());
    }

    const QString notes = original + QStringLiteral("/Transfer Notes.txt");
    test::FixtureFiles::writeFile(notes, "Cards 1 and 2 copied.\n");
    const QString moved = m_archive->filePath(QStringLiteral("Wedding.fcpbundle"));
    {
        WriteLease lease(notes);
        ASSERT_TRUE(lease.held());
        m_window->fileOperationsController()->moveLibrary(libraryNamed(QStringLiteral("Wedding")));
        ASSERT_TRUE(chooseInSaveSheet(m_archive->mountPoint(), QStringLiteral("Wedding"), QStringLiteral("held")));
        ASSERT_TRUE(waitUntil([&] { return lease.someoneWaits(); })) << "the copy never reached the held file";
        test::FileFlag immutable(clients, test::FileFlag::Immutable);
        ASSERT_TRUE(immutable.set());
        lease.release();
        QMessageBox* alert = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (alert = visible<QMessageBox>()) != nullptr; }));
        EXPECT_EQ(alert->text(), QStringLiteral("Moving Incomplete"));
        test::saveScreenshot(alert, QStringLiteral("incomplete"));
        alert->buttons().first()->click();
        ASSERT_TRUE(waitUntil([&] { return m_window->fileOperations().runningCount() == 0; }));
        EXPECT_EQ(filesUnder(original), QStringList()) << "emptied";
        EXPECT_TRUE(QFileInfo(original).isDir());
        EXPECT_TRUE(QFileInfo::exists(moved + QStringLiteral("/Transfer Notes.txt")));
        ASSERT_TRUE(waitUntil([&] { return listedPaths() == QStringList { moved }; }))
            << listedPaths().join(u' ').toStdString();
    }
    // Found by the next crawl, with a library made meanwhile: still no library there.
    LibraryFixture reel(m_disk->filePath(QStringLiteral("Reels")), QStringLiteral("Reel"),
                        QStringLiteral("7C1D3B84-2E5F-4A6B-8C9D-0E1F2A3B4C5D"));
    m_catalogue->initiateSearch();
    QStringList expected { m_archive->filePath(QStringLiteral("Wedding.fcpbundle")), reel.path() };
    expected.sort();
    ASSERT_TRUE(waitUntil([&] { return listedPaths().contains(reel.path()); })) << listedPaths().join(u' ').toStdString();
    QTest::qWait(500);
    EXPECT_EQ(listedPaths(), expected);
    test::saveScreenshot(m_window.get(), QStringLiteral("remains_not_listed"));
}

// Return or F2 on the row of a library that is being copied tells why its
// name cannot be edited now, as a refused rename does.
TEST_F(WindowFileOperationsTest, RenamingABusyLibraryIsRefusedWithTheReason)
{
    m_window->fileOperations().setSuspended(true);
    m_window->fileOperationsController()->duplicateLibrary(libraryNamed(QStringLiteral("Wedding")));
    ASSERT_TRUE(chooseInSaveSheet(m_archive->mountPoint(), QStringLiteral("Wedding"), QStringLiteral("held")));
    const QModelIndex row = rowNamed(QStringLiteral("Wedding - ") + LibraryFileOperations::duplicationName());
    ASSERT_TRUE(row.isValid());
    LibraryOutlineView* outline = m_window->outlineView();
    for (const Qt::Key key : { Qt::Key_F2, Qt::Key_Return }) {
        SCOPED_TRACE(key == Qt::Key_F2 ? "F2" : "Return");
        outline->setFocus();
        outline->setCurrentIndex(row);
        QTest::keyClick(outline, key);
        QMessageBox* alert = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (alert = visible<QMessageBox>()) != nullptr; }));
        EXPECT_EQ(alert->text(), QStringLiteral("\"Wedding\" cannot be renamed"));
        EXPECT_EQ(alert->informativeText(),
                  QStringLiteral("\"Wedding\" is being copied or moved. Rename it once that is done."));
        test::saveScreenshot(alert, QStringLiteral("busy"));
        alert->buttons().first()->click();
        ASSERT_TRUE(waitUntil([&] { return !visible<QMessageBox>(); }));
    }
    m_window->fileOperations().cancelAll();
    m_window->fileOperations().setSuspended(false);
    ASSERT_TRUE(waitUntil([&] { return m_window->fileOperations().runningCount() == 0; }));
}

// While a copy of a library runs (held on one of its files), a click on
// its row's name chooses that row: F2 or Return then tells why it cannot be
// renamed, for that library, and opens no name editor on any row; the row
// chosen before is no longer selected, so no command of the window acts on
// it.
TEST_F(WindowFileOperationsTest, F2OnABusyRowClickedWithTheMouseIsForThatRow)
{
    LibraryFixture birthday(m_disk->filePath(QStringLiteral("Clients")), QStringLiteral("Birthday"),
                            QStringLiteral("0D5E2A61-7B1C-4E0F-8A3D-5C9B2E4F6A02"));
    ASSERT_TRUE(m_window->sourcesController()->addLibrary(birthday.path()));
    ASSERT_TRUE(waitUntil([&] { return m_window->outlineModel()->rowCount() == 2; }));
    LibraryOutlineView* outline = m_window->outlineView();
    const auto clickName = [&](const QModelIndex& index) {
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {},
                          outline->cellDelegate()->nameRect(outline->rowOption(index), index).center());
    };
    const auto selectedNames = [&] {
        QStringList names;
        for (const QModelIndex& row : outline->selectionModel()->selectedRows())
            names << row.data().toString();
        return names;
    };
    // The other library chosen first, as a user would have.
    clickName(rowNamed(QStringLiteral("Birthday")));
    ASSERT_EQ(selectedNames(), QStringList { QStringLiteral("Birthday") });

    const QString held = m_disk->filePath(QStringLiteral("Clients/Wedding.fcpbundle/Transfer Notes.txt"));
    test::FixtureFiles::writeFile(held, "Cards 1 and 2 copied.\n");
    WriteLease lease(held);
    ASSERT_TRUE(lease.held());
    m_window->fileOperationsController()->duplicateLibrary(libraryNamed(QStringLiteral("Wedding")));
    ASSERT_TRUE(chooseInSaveSheet(m_archive->mountPoint(), QStringLiteral("Wedding"), QStringLiteral("copy")));
    ASSERT_TRUE(waitUntil([&] { return lease.someoneWaits(); })) << "the copy never reached the held file";
    QModelIndex busy;
    ASSERT_TRUE(waitUntil([&] {
        return (busy = rowNamed(QStringLiteral("Wedding - ") + LibraryFileOperations::duplicationName())).isValid();
    }));
    QTest::qWait(QApplication::doubleClickInterval() + 50);

    for (const Qt::Key key : { Qt::Key_F2, Qt::Key_Return }) {
        SCOPED_TRACE(key == Qt::Key_F2 ? "F2" : "Return");
        busy = rowNamed(QStringLiteral("Wedding - ") + LibraryFileOperations::duplicationName());
        clickName(busy);
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        EXPECT_EQ(outline->currentIndex(), busy);
        EXPECT_EQ(selectedNames(), QStringList());
        test::saveScreenshot(m_window.get(), QStringLiteral("busy_row_clicked"));
        QTest::keyClick(outline, key);
        EXPECT_FALSE(nameEditor()) << nameEditor()->text().toStdString();
        QMessageBox* alert = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (alert = visible<QMessageBox>()) != nullptr; }));
        EXPECT_EQ(alert->text(), QStringLiteral("\"Wedding\" cannot be renamed"));
        test::saveScreenshot(alert, QStringLiteral("busy_row_refusal"));
        alert->buttons().first()->click();
        ASSERT_TRUE(waitUntil([&] { return !visible<QMessageBox>(); }));
        EXPECT_FALSE(nameEditor());
    }
    lease.release();
    ASSERT_TRUE(waitUntil([&] { return m_window->fileOperations().runningCount() == 0; }));
    EXPECT_EQ(libraryNamed(QStringLiteral("Birthday"))->fullPath(), birthday.path());
}

// An alert whose first line holds a long name wraps it: every line lies
// inside the alert, none is cut at its right edge.
TEST_F(WindowFileOperationsTest, AnAlertWrapsALongName)
{
    const QString name = QStringLiteral("Wedding_Smith-Johnson_2024-06-15_Ceremony_Reception_Highlights_Final_Grade_"
                                        "Client_Review_Version_07_Approved_by_Lee_and_Sam");
    LibraryFixture library(m_disk->filePath(QStringLiteral("Clients")), name,
                           QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B09"));
    ASSERT_TRUE(m_window->sourcesController()->addLibrary(library.path()));
    ASSERT_TRUE(waitUntil([&] { return libraryNamed(name) != nullptr; }));
    m_window->fileOperationsController()->renameLibrary(libraryNamed(name), QStringLiteral("Wedding/Final"));
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (alert = visible<QMessageBox>()) != nullptr && alert->isVisible(); }));
    QTest::qWait(100);
    test::saveScreenshot(alert, QStringLiteral("long_name"));
    expectShownWhole(alert);
    alert->buttons().first()->click();
}

// "Replace?" shows its question whole whatever the length of the name it
// asks about: short enough for one line, a little too long for one, and
// far too long for any. Nor does it grow to the width of a long name.
TEST_F(WindowFileOperationsTest, TheReplaceQuestionShowsWholeAtAnyNameLength)
{
    for (const QString& name :
         { QStringLiteral("Alpha2"), QStringLiteral("Wedding Smith-Johnson Ceremony Highlights v7"),
           QStringLiteral("Wedding_Smith-Johnson_2024-06-15_Ceremony_Reception_Highlights_Final_Grade_Client_Review_"
                          "Version_07_Approved_by_Lee_and_Sam_for_delivery_") }) {
        SCOPED_TRACE(name.toStdString());
        LibraryFixture there(m_archive->mountPoint(), name, QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B09"));
        m_window->fileOperationsController()->duplicateLibrary(libraryNamed(QStringLiteral("Wedding")));
        ASSERT_TRUE(chooseInSaveSheet(m_archive->mountPoint(), name, QStringLiteral("replace_sheet")));
        QMessageBox* alert = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (alert = visible<QMessageBox>()) != nullptr && alert->isVisible(); }));
        // (Words too wide for a line are given invisible places to break.)
        EXPECT_EQ(QString(alert->text()).remove(QChar(0x200B)),
                  QStringLiteral("\"%1.fcpbundle\" already exists. Do you want to replace it?").arg(name));
        test::saveScreenshot(alert, QStringLiteral("replace_%1").arg(name.size()));
        expectShownWhole(alert);
        EXPECT_LE(alert->width(), 640);
        alertButton(QStringLiteral("Cancel"))->click();
        ASSERT_TRUE(waitUntil([&] { return !visible<QMessageBox>(); }));
        visible<SaveLibraryDialog>()->reject();
        ASSERT_TRUE(waitUntil([&] { return !visible<SaveLibraryDialog>(); }));
        QDir(there.path()).removeRecursively();
    }
    EXPECT_EQ(m_window->fileOperations().runningCount(), 0);
}

// The recent files follow a library that is renamed in its row, moved on
// its disk or moved to another: its entry names the new place, the former
// one is gone, at once (not at the next start).
TEST_F(WindowFileOperationsTest, RecentFilesFollowARenamedOrMovedLibrary)
{
    const test::RecentList recent(platform::RecentDocuments::defaultPath());
    const QString original = m_disk->filePath(QStringLiteral("Clients/Wedding.fcpbundle"));
    ASSERT_EQ(m_window->sourcesController()->addPaths({ original }), 1);
    using Entries = std::map<QString, QStringList>;
    // Quillory's entries: each start took out those of earlier windows.
    const auto ours = [&recent] {
        Entries entries = recent.entries();
        std::erase_if(entries, [](const auto& entry) { return !entry.second.contains(QStringLiteral("Quillory")); });
        return entries;
    };
    ASSERT_TRUE(waitUntil([&] { return ours() == Entries { { original, { "Quillory" } } }; }));
    ASSERT_TRUE(QDir().mkpath(m_disk->filePath(QStringLiteral("Moved"))));

    const QString renamed = m_disk->filePath(QStringLiteral("Clients/Wedding Final.fcpbundle"));
    ASSERT_TRUE(m_window->fileOperationsController()->renameLibrary(libraryNamed(QStringLiteral("Wedding")),
                                                                    QStringLiteral("Wedding Final")));
    EXPECT_TRUE(waitUntil([&] { return ours() == Entries { { renamed, { "Quillory" } } }; }));

    const QString movedHere = m_disk->filePath(QStringLiteral("Moved/Wedding Final.fcpbundle"));
    m_window->fileOperationsController()->moveLibrary(libraryNamed(QStringLiteral("Wedding Final")));
    ASSERT_TRUE(chooseInSaveSheet(m_disk->filePath(QStringLiteral("Moved")), QStringLiteral("Wedding Final"),
                                  QStringLiteral("move_here")));
    EXPECT_TRUE(waitUntil([&] { return ours() == Entries { { movedHere, { "Quillory" } } }; }));

    const QString movedAway = m_archive->filePath(QStringLiteral("Wedding Final.fcpbundle"));
    ASSERT_TRUE(waitUntil([&] { return libraryNamed(QStringLiteral("Wedding Final")) != nullptr; }));
    m_window->fileOperationsController()->moveLibrary(libraryNamed(QStringLiteral("Wedding Final")));
    ASSERT_TRUE(chooseInSaveSheet(m_archive->mountPoint(), QStringLiteral("Wedding Final"), QStringLiteral("move_away")));
    EXPECT_TRUE(waitUntil([&] { return ours() == Entries { { movedAway, { "Quillory" } } }; }));
    ASSERT_TRUE(waitUntil([&] { return m_window->fileOperations().runningCount() == 0; }));

    // Neither the rename nor the moves were a use: the one use stays. (The
    // list is written in order: once a library given later is there, so is
    // all that came before it.)
    const LibraryFixture later(m_disk->filePath(QStringLiteral("Later")), QStringLiteral("Later"),
                               QStringLiteral("7C1D3B84-2E5F-4A6B-8C9D-0E1F2A3B4C5D"));
    ASSERT_EQ(m_window->sourcesController()->addPaths({ later.path() }), 1);
    ASSERT_TRUE(waitUntil([&] { return ours().count(later.path()) == 1; }));
    EXPECT_EQ(recent.uses(QStringLiteral("Quillory"), movedAway), 1);
}

} // namespace
} // namespace qy
