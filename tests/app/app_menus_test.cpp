/*
 * Drives the menu commands against a real LibraryWindowController and checks what they change in
 * the window, the catalogue and on disk. The first fixture has a window that is built but not
 * started, for preferences, about, updates and shortcuts. The second starts a window over two
 * scratch mounts holding library bundles, with the data folder moved to a temporary one. Its tests
 * add libraries through addPaths or the open panel, bring the outline up to date and wait for its
 * rows before they send keys or trigger actions. Results that arrive through the event loop are
 * waited for, and menu titles are refreshed by emitting aboutToShow or opening the menu.
 */
#include "app/about_window.h"
#include "app/app_menus.h"
#include "app/arrow_key_router.h"
#include "app/library_open_panel.h"
#include "app/preferences_window.h"
#include "catalogue/catalogue.h"
#include "fixtures/library_fixture.h"
#include "model/library_instance.h"
#include "platform/app_paths.h"
#include "platform/updater.h"
#include "platform/user_defaults.h"
#include "support/accessibility_events.h"
#include "support/event_loop.h"
#include "support/local_http_server.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "support/url_catcher.h"
#include "ui/library_outline_view.h"
#include "ui/preview_list.h"
#include "ui/preview_panel.h"
#include "ui/search_field.h"
#include "volumes/source_instance.h"
#include "volumes/volume_instance.h"
#include "window/sources_pane.h"
#include "window/library_window_controller.h"
#include "window/outline_model.h"
#include "window/source_selection_link.h"
#include "window/sources_controller.h"
#include "window/sources_pane_controller.h"
#include "window/templates_controller.h"
#include "window/window_test.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace qy {
namespace {


class AppMenusTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on a folder
        // that could not be made.
        ASSERT_TRUE(m_dir.isValid());
        // The standard defaults are moved to a fresh file before Preferences is constructed, so
        // that whatever is read from them or stored there stays inside this test.
        platform::UserDefaults::standard().useFile(m_dir.filePath(QStringLiteral("defaults.ini")));
        m_window = std::make_unique<LibraryWindowController>(Catalogue::create(m_dir.path()), Preferences());
        m_menus = new AppMenus(*m_window, m_updater);
    }

    // Members are destroyed in reverse order: the window goes before the updater that its menus
    // were given and before the folder that holds its catalogue and the defaults file.
    QTemporaryDir m_dir;
    platform::Updater m_updater;
    std::unique_ptr<LibraryWindowController> m_window;
    AppMenus* m_menus = nullptr;
};

TEST_F(AppMenusTest, TheMenusReachPreferencesAboutAndUpdates)
{
    QStringList titles;
    for (QAction* menu : m_window->menuBar()->actions())
        titles << menu->text();
    // The order matters beyond this test: the File menu is fetched with front(), and the other
    // fixture's menu(index) counts 0 for File, 1 for Edit and 2 for View.
    EXPECT_EQ(titles, (QStringList { "&File", "&Edit", "&View", "&Help" }));
    // The templates submenu is the File menu's.
    const QMenu* file = m_window->menuBar()->actions().front()->menu();
    EXPECT_TRUE(file->actions().contains(m_window->templatesController()->applicationMenu()->menuAction()));

    m_menus->preferencesAction()->trigger();
    ASSERT_TRUE(m_menus->preferencesWindow()->isVisible());
    m_menus->preferencesAction()->trigger();
    // Triggering the command twice leaves one preferences window, because the one already open is
    // used again.
    EXPECT_EQ(m_window->findChildren<PreferencesWindow*>().size(), 1);

    m_menus->aboutAction()->trigger();
    m_menus->aboutAction()->trigger();
    // Each trigger makes another about window, unlike the preferences. Both are found because they
    // are children of the main window.
    EXPECT_EQ(m_window->findChildren<AboutWindow*>().size(), 2);

    // A check asked for by the user tells that Quillory is up to date.
    test::LocalHttpServer server(200, R"(<rss><channel><item><enclosure sparkle:version="0.0.1" xmlns:sparkle="s"/></item></channel></rss>)");
    // The feed offers 0.0.1, which is below the current version 0.1.0, so the answer is that there
    // is nothing newer. Address and version have to be set before the trigger starts the check.
    m_updater.setFeedUrl(server.url(QStringLiteral("/appcast.xml")));
    m_updater.setCurrentVersion(QStringLiteral("0.1.0"));
    m_menus->checkForUpdatesAction()->trigger();
    // The reply comes over HTTP through the event loop, so the message box cannot be expected
    // right after the trigger.
    ASSERT_TRUE(test::waitUntil([&] { return !m_window->findChildren<QMessageBox*>().isEmpty(); }));
    EXPECT_EQ(m_window->findChildren<QMessageBox*>().front()->windowTitle(), QStringLiteral("You're up to date!"));
    test::saveScreenshot(m_window->findChildren<QMessageBox*>().front(), QStringLiteral("up-to-date"));
}

// Closed, the preferences window leaves nothing behind for screen readers:
// none of the objects a reader met in it (the items of its interval list among
// them) is still there, showing or focused; the menu opens a new one.
TEST_F(AppMenusTest, ClosedPreferencesLeaveNothingForScreenReaders)
{
    m_window->show();
    m_menus->preferencesAction()->trigger();
    // A QPointer turns null when its object is destroyed, which is what the check after closing
    // relies on; a plain pointer would dangle there.
    QPointer<PreferencesWindow> preferences = m_menus->preferencesWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(preferences));
    // The interval list is on this pane, so it has to be showing before the ids are collected.
    preferences->selectPaneAtIndex(1);
    // Ids are kept rather than interface pointers: an id can still be looked up once the window is
    // gone, and gives null when nothing is registered under it any more.
    QList<QAccessible::Id> ids;
    test::collectIds(QAccessible::queryAccessibleInterface(preferences), ids);
    const auto shownItems = std::count_if(ids.begin(), ids.end(), [](QAccessible::Id id) {
        QAccessibleInterface* node = QAccessible::accessibleInterface(id);
        return node && node->isValid() && node->role() == QAccessible::ListItem && !node->state().invisible;
    });
    // Guards the test against passing for nothing: with no visible list item among the ids, the
    // check after closing would prove little.
    ASSERT_GT(shownItems, 0) << "a reader meets the interval list's items";

    // Escape goes to the widget that has the focus, as it would from a keyboard, and to the window
    // itself when none has it.
    QTest::keyClick(
        preferences->focusWidget() ? preferences->focusWidget() : preferences.data(), Qt::Key_Escape);
    // A deferred deletion normally waits for control to return to the event loop. Sending those
    // events here carries it out now, so that the pointer can be checked on the next line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(preferences.isNull());
    test::expectNoneShowingOrFocused(ids);

    m_menus->preferencesAction()->trigger();
    ASSERT_TRUE(m_menus->preferencesWindow());
    EXPECT_TRUE(m_menus->preferencesWindow()->isVisible());
    EXPECT_EQ(m_menus->preferencesWindow()->selectedPane()->identifier(),
        QStringLiteral("SoftwareUpdatesPreferences"));
}

// The default way of opening has the plain shortcut, from the start and as
// the preference changes; the titles follow the number of selected libraries.
TEST_F(AppMenusTest, OpenCommandsFollowThePreferenceAndTheSelection)
{
    const QKeySequence plain(Qt::CTRL | Qt::Key_O);
    const QKeySequence alternative(Qt::CTRL | Qt::ALT | Qt::Key_O);
    EXPECT_EQ(m_menus->openAction()->shortcut(), plain);
    EXPECT_EQ(m_menus->openAloneAction()->shortcut(), alternative);
    // Both actions must swap at once, with no menu opened in between. Each sequence always belongs
    // to one of the two, as two actions sharing a sequence would make it ambiguous.
    m_window->preferences().setOpenAloneByDefault(true);
    EXPECT_EQ(m_menus->openAction()->shortcut(), alternative);
    EXPECT_EQ(m_menus->openAloneAction()->shortcut(), plain);
    // Remembered across launches: a new menu bar starts with the swap.
    AppMenus again(*m_window, m_updater);
    EXPECT_EQ(again.openAloneAction()->shortcut(), plain);
    m_window->preferences().setOpenAloneByDefault(false);

    QMenu* file = m_window->menuBar()->actions().front()->menu();
    // Emitting the signal does what opening the menu would do to its titles, without putting a
    // popup on the screen.
    emit file->aboutToShow();
    // An empty selection takes the plural wording; the singular is for exactly one library. So 0
    // and 2 read "Libraries" and 1 reads "Library".
    EXPECT_EQ(m_menus->openAction()->text(), QStringLiteral("Open Selected Libraries in Final Cut Pro"));
    EXPECT_FALSE(m_menus->openAction()->isEnabled()) << "nothing selected";
}

// The menus over a started main window whose catalogue gets its libraries
// and folders from the menus' open panel.
class AppMenusWindowTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        if (!test::ScratchMount::available())
            GTEST_SKIP() << "the window is tested over a real mount, which needs root";
        // The templates folder lies in the data folder.
        ASSERT_TRUE(m_home.isValid());
        // The environment belongs to the whole process, so the old value is kept for TearDown to
        // put back. The new one must be in place before the window is made and the templates
        // folder is looked up.
        m_oldDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", m_home.path().toLocal8Bit());
        m_disk = test::ScratchMount::tmpfs(QStringLiteral("Edit"));
        ASSERT_TRUE(m_disk);
        for (const char* name : { "Wedding", "Interview", "Concert" })
            test::LibraryFixture(m_disk->mountPoint(), QString::fromUtf8(name)).addEvent(QStringLiteral("Day 1"));
        // The second disk has a library with the same name as one on the first, so paths and not
        // names tell the two apart.
        m_other = test::ScratchMount::tmpfs(QStringLiteral("Archive"));
        ASSERT_TRUE(m_other);
        test::LibraryFixture(m_other->mountPoint(), QStringLiteral("Interview")).addEvent(QStringLiteral("Day 1"));
        // A folder within a folder lets a test choose "Card 1" while the panel stands in
        // "Footage", and so tell the chosen folder from the one it was chosen in.
        QDir().mkpath(m_disk->filePath(QStringLiteral("Footage/Card 1")));
        // Nothing is crawled: the catalogue holds only what the test adds.
        window = makeWindow(QStringLiteral("/nowhere"));
        ASSERT_TRUE(window->start({}));
        menus = new AppMenus(*window, m_updater);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override
    {
        // The window is destroyed first, while the data folder variable still names the temporary
        // folder and both disks are still mounted.
        window.reset();
        qputenv("XDG_DATA_HOME", m_oldDataHome);
        WindowTest::TearDown();
    }

    QMenu* menu(int index) const { return window->menuBar()->actions().at(index)->menu(); }

    // The panel the Add command opened, showing the test's disk.
    LibraryOpenPanel* openPanel(const QString& folder, const QStringList& listing)
    {
        // The command returns with the panel open, so the test can go on working with it. Callers
        // delete a panel before asking for the next one, because findChild would otherwise find
        // the old one again.
        menus->addLibrariesAction()->trigger();
        auto* panel = window->findChild<LibraryOpenPanel*>();
        if (!panel)
            return nullptr;
        panel->setDirectory(folder);
        QAbstractItemView* view = panelView(panel);
        // The dialog's file model fills in its rows in the background. Waiting until each name in
        // the listing has a row means that callers can select those rows at once.
        const bool listed = test::waitUntil([&] {
            return std::all_of(listing.begin(), listing.end(),
                [&](const QString& name) { return panelRow(panel, name).isValid(); });
        });
        // Null stands for a listing that never filled as well as for a missing view, so one
        // ASSERT_TRUE on the result covers both.
        return listed && view ? panel : nullptr;
    }
    // Qt's own file dialog holds a list and a tree under these object names and shows the one that
    // fits its view mode. The visible one is wanted, so a hidden panel gives null.
    static QAbstractItemView* panelView(LibraryOpenPanel* panel)
    {
        for (auto* view : panel->findChildren<QAbstractItemView*>()) {
            if ((view->objectName() == "listView" || view->objectName() == "treeView") && view->isVisible())
                return view;
        }
        return nullptr;
    }
    // Looks through the rows below the folder on show and compares their displayed text. The index
    // belongs to the view's own model, so it can go straight to the view's selection model or
    // visualRect; an invalid index means that the name is not listed yet.
    static QModelIndex panelRow(LibraryOpenPanel* panel, const QString& name)
    {
        QAbstractItemView* view = panelView(panel);
        if (!view)
            return {};
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
            const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
            if (index.data().toString() == name)
                return index;
        }
        return {};
    }

    // Gives file names without their folders, sorted so that a comparison does not depend on the
    // order of volumes or items. Libraries of the same name on two disks appear twice.
    QStringList cataloguedPaths() const
    {
        QStringList paths;
        for (const auto& volume : m_catalogue->volumes()) {
            for (const auto& item : volume->rootItems())
                paths << QFileInfo(item->fullPath()).fileName();
        }
        paths.sort();
        return paths;
    }
    // Sources of another type are skipped by the cast. The catalogue's path is cleaned before
    // comparing but the argument is not, so it has to be given without a trailing slash or dots.
    bool isSource(const QString& path) const
    {
        for (const auto& volume : m_catalogue->volumes()) {
            for (const auto& source : volume->sources()) {
                const auto folder = std::dynamic_pointer_cast<SourceInstance>(source);
                if (folder && QDir::cleanPath(folder->path()) == path)
                    return true;
            }
        }
        return false;
    }
    void select(const QStringList& names)
    {
        std::vector<OutlineModel::Object> objects;
        for (const auto& volume : m_catalogue->volumes()) {
            for (const auto& item : volume->rootItems()) {
                // The names are given without the extension: "Wedding.fcpbundle" is compared as
                // "Wedding".
                if (names.contains(QFileInfo(item->fullPath()).completeBaseName()))
                    objects.push_back(item);
            }
        }
        // Fails when a name is not catalogued, and also when one name matches on both disks. In a
        // helper the assertion leaves only the helper, so the calling test goes on after recording
        // the failure.
        ASSERT_EQ(objects.size(), size_t(names.size()));
        // The selection is made through the link that the sources pane shares with the window, not
        // by clicking rows in the outline.
        window->sourcesPaneController()->sourceSelection()->setSelectedObjects(objects);
    }

    QTemporaryDir m_home;
    QByteArray m_oldDataHome;
    std::unique_ptr<test::ScratchMount> m_disk;
    std::unique_ptr<test::ScratchMount> m_other;
    platform::Updater m_updater;
    std::unique_ptr<LibraryWindowController> window;
    AppMenus* menus = nullptr;
};

// Up and Down move the outline's selection from anywhere in the main
// window, the search field most of all; other windows keep their arrows.
TEST_F(AppMenusWindowTest, UpAndDownMoveTheOutlineFromAnywhereInTheWindow)
{
    ASSERT_EQ(window->sourcesController()->addPaths({ m_disk->filePath("Wedding.fcpbundle"),
                  m_disk->filePath("Interview.fcpbundle"), m_disk->filePath("Concert.fcpbundle") }),
        3);
    window->ensureOutlineViewIsUpToDate(true);
    // The model is given time to show all three rows, because the row numbers used below mean
    // nothing before that.
    ASSERT_TRUE(test::waitUntil([&] { return window->outlineModel()->rowCount() == 3; }));
    new ArrowKeyRouter(window.get(), window->outlineView());
    LibraryOutlineView* outline = window->outlineView();
    outline->setCurrentIndex(window->outlineModel()->index(0, 0));
    window->activateWindow();
    window->searchField()->setFocus();
    QTest::keyClick(window->searchField(), Qt::Key_Down);
    QTest::keyClick(window->searchField(), Qt::Key_Down);
    QTest::keyClick(window->searchField(), Qt::Key_Up);
    // From row 0 the two Downs lead to 1 and 2, and the Up back to 1. Ending on a middle row shows
    // that each key moved the selection by one step and that neither end stopped it.
    EXPECT_EQ(outline->currentIndex().row(), 1);
    EXPECT_EQ(outline->selectionModel()->selectedRows().size(), 1);
    QTest::keyClicks(window->searchField(), QStringLiteral("wed"));
    EXPECT_EQ(window->searchField()->text(), QStringLiteral("wed")) << "other keys stay with the field";

    // A widget without a parent is a window of its own. Its Down must move its own row from 0 to 1
    // and leave the outline on row 1.
    QListWidget elsewhere;
    elsewhere.addItems({ "one", "two", "three" });
    elsewhere.setCurrentRow(0);
    elsewhere.show();
    QTest::keyClick(&elsewhere, Qt::Key_Down);
    EXPECT_EQ(elsewhere.currentRow(), 1);
    EXPECT_EQ(outline->currentIndex().row(), 1);
}

// A key handed to the outline is handled once: Up on the first row and Down
// on the last leave the selection there, from the search field or a toolbar
// button, over one row or several (the outline let the key pass, and it came
// back to be handed over again, without end).
TEST_F(AppMenusWindowTest, UpAndDownPastTheEndsOfTheOutlineLeaveTheSelectionThere)
{
    new ArrowKeyRouter(window.get(), window->outlineView());
    LibraryOutlineView* outline = window->outlineView();
    QWidget* toolbarButton = nullptr;
    // Finds a visible toolbar button that can be reached with Tab, since a user could really be on
    // such a button when pressing an arrow.
    for (auto* button : window->toolbar()->findChildren<QAbstractButton*>()) {
        if (button->isVisible() && button->focusPolicy() & Qt::TabFocus) {
            toolbarButton = button;
            break;
        }
    }
    ASSERT_TRUE(toolbarButton);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const struct {
        QStringList libraries; // added to what the rows already hold
        // The number of rows in total, not of those added: the second round adds two libraries to
        // the first one, which makes 3.
        int rows;
    } windows[] = {
        { { m_disk->filePath("Wedding.fcpbundle") }, 1 },
        { { m_disk->filePath("Interview.fcpbundle"), m_disk->filePath("Concert.fcpbundle") }, 3 },
    };
    for (const auto& shape : windows) {
        ASSERT_EQ(window->sourcesController()->addPaths(shape.libraries), shape.libraries.size());
        window->ensureOutlineViewIsUpToDate(true);
        ASSERT_TRUE(test::waitUntil([&] { return window->outlineModel()->rowCount() == shape.rows; }));
        // The same walk is made from a text field and from a button, as each treats arrow keys in
        // its own way when they reach it.
        for (QWidget* from : { static_cast<QWidget*>(window->searchField()), toolbarButton }) {
            // Names the round and the widget in a failure message, as the same checks run four
            // times.
            const std::string where = std::to_string(shape.rows) + " rows, from " + from->metaObject()->className();
            outline->setCurrentIndex(window->outlineModel()->index(0, 0));
            from->setFocus(Qt::TabFocusReason);
            QTest::keyClick(from, Qt::Key_Up);
            EXPECT_EQ(outline->currentIndex().row(), 0) << where;
            // Reaching the last row takes rows - 1 presses, so rows + 1 leaves two that push
            // against the end. With 3 rows, two of the four presses are past the end; with 1 row,
            // both are.
            for (int press = 0; press < shape.rows + 1; ++press)
                QTest::keyClick(from, Qt::Key_Down);
            EXPECT_EQ(outline->currentIndex().row(), shape.rows - 1) << where;
            EXPECT_EQ(outline->selectionModel()->selectedRows().size(), 1) << where;
            for (int press = 0; press < shape.rows + 1; ++press)
                QTest::keyClick(from, Qt::Key_Up);
            EXPECT_EQ(outline->currentIndex().row(), 0) << where;
            // The outline is moved without taking the keyboard, so the user can go on typing or
            // pressing keys where they were.
            EXPECT_TRUE(from->hasFocus()) << where;
        }
    }
}

// F2 is a command of the window: from the search field (Ctrl+F, then Down
// to choose a row) it opens the chosen row's name editor, and the letters
// typed next go there, not into the search; the row is renamed.
TEST_F(AppMenusWindowTest, F2FromTheSearchFieldRenamesTheChosenRow)
{
    ASSERT_EQ(window->sourcesController()->addPaths({ m_disk->filePath("Wedding.fcpbundle"),
                  m_disk->filePath("Interview.fcpbundle") }),
        2);
    window->ensureOutlineViewIsUpToDate(true);
    ASSERT_TRUE(test::waitUntil([&] { return window->outlineModel()->rowCount() == 2; }));
    new ArrowKeyRouter(window.get(), window->outlineView());
    LibraryOutlineView* outline = window->outlineView();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // The outline gets the focus first, so that Ctrl+F has something to move and the check on the
    // search field proves the shortcut.
    outline->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(outline, Qt::Key_F, Qt::ControlModifier);
    SearchField* search = window->searchField();
    ASSERT_TRUE(search->hasFocus());
    QTest::keyClick(search, Qt::Key_Down);
    const QModelIndexList chosen = outline->selectionModel()->selectedRows();
    ASSERT_EQ(chosen.size(), 1);
    // Which library Down lands on depends on the outline's order, so it is read from the selected
    // row instead of being assumed.
    const auto library = std::dynamic_pointer_cast<LibraryInstance>(window->outlineModel()->rootItemAt(chosen.first()));
    ASSERT_TRUE(library);
    // Noted before the rename, since the library's path changes with it; the new bundle is
    // expected in the same folder.
    const QString folder = QFileInfo(library->fullPath()).path();

    QTest::keyClick(search, Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_TRUE(editor) << "the name editor has the keyboard";
    // Being a line edit is not enough to be the name editor: item views place their editors inside
    // the viewport, and that tells it from a text field elsewhere in the window.
    ASSERT_TRUE(outline->viewport()->isAncestorOf(editor));
    test::saveScreenshot(window.get(), QStringLiteral("editing"));
    // Selecting the old name makes the typed letters replace it instead of being added to it.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Smith Wedding"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(search->text(), QString()) << "nothing typed into the search";
    // The displayed name and the bundle on disk are waited for separately, as one may change
    // before the other.
    ASSERT_TRUE(test::waitUntil([&] { return library->displayName() == QStringLiteral("Smith Wedding"); }))
        << library->displayName().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return QFileInfo::exists(folder + QStringLiteral("/Smith Wedding.fcpbundle")); }));
}

// New libraries come from the templates submenu while there are templates.
TEST_F(AppMenusWindowTest, TheTemplatesSubmenuIsThereWhileThereAreTemplates)
{
    QAction* templates = menus->newFromTemplateAction();
    ASSERT_TRUE(templates);
    EXPECT_EQ(templates->text(), QStringLiteral("New Library from Template"));
    EXPECT_FALSE(templates->isEnabled());
    const QString promo = platform::modelsFolder() + QStringLiteral("/Promo.fcpbundle");
    // Stops the test before it creates or removes anything unless the templates folder lies in the
    // temporary home. The recursive removal further down depends on this.
    ASSERT_TRUE(promo.startsWith(m_home.path()));
    // A template put into the folder by hand shows as the menu opens.
    ASSERT_TRUE(QDir().mkpath(promo));
    emit menu(0)->aboutToShow();
    EXPECT_TRUE(templates->isEnabled());
    QStringList entries;
    for (QAction* entry : templates->menu()->actions())
        entries << entry->text();
    EXPECT_EQ(entries.size(), 1);
    // value(0) gives an empty string for an empty list, so the check fails with a message where
    // at(0) would stop the program.
    EXPECT_TRUE(entries.value(0).contains(QStringLiteral("Promo"))) << entries.join(", ").toStdString();

    ASSERT_TRUE(QDir(promo).removeRecursively());
    // The folder is looked at again as the menu opens, so a template that was removed by hand
    // disables the submenu in the same way as an added one enables it.
    emit menu(0)->aboutToShow();
    EXPECT_FALSE(templates->isEnabled());
}

// Libraries and folders chosen together are added as a drop adds them;
// opening a bundle in the panel chooses it rather than entering it.
TEST_F(AppMenusWindowTest, TheOpenPanelAddsLibrariesAndFolders)
{
    LibraryOpenPanel* panel = openPanel(m_disk->mountPoint(),
        { "Footage", "Wedding.fcpbundle", "Interview.fcpbundle", "Concert.fcpbundle" });
    ASSERT_TRUE(panel);
    // Window modality blocks the main window while the panel is open, but leaves the event loop to
    // the test, which can therefore work the panel.
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    QAbstractItemView* view = panelView(panel);
    // Select without Clear adds each row to the selection, so the second name does not replace the
    // first.
    for (const QString& name : { QStringLiteral("Wedding.fcpbundle"), QStringLiteral("Footage") })
        view->selectionModel()->select(panelRow(panel, name), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    test::saveScreenshot(panel, QStringLiteral("two-chosen"));
    EXPECT_EQ(panel->selectedFiles().size(), 2) << panel->selectedFiles().join(", ").toStdString();
    // The button is found by its standard role, not by its text, because the panel changes the
    // wording from Open to Add.
    QPushButton* add = panel->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
    ASSERT_TRUE(add);
    EXPECT_EQ(add->text(), QStringLiteral("Add"));
    // The spy has to be connected before the click, as the signal is sent while the click is
    // handled.
    QSignalSpy chosen(panel, &LibraryOpenPanel::chosen);
    add->click();
    EXPECT_EQ(panel->result(), QDialog::Accepted);
    ASSERT_EQ(chosen.size(), 1);
    // The first front() is the signal's first emission and the second its first argument. The
    // paths are expected in the order in which the rows were selected.
    EXPECT_EQ(chosen.front().front().toStringList(),
        (QStringList { m_disk->filePath("Wedding.fcpbundle"), m_disk->filePath("Footage") }));
    // Deleted at once, so that openPanel finds the new panel and not this one.
    delete panel;
    // The library's disk becomes a source too, whose other libraries follow.
    EXPECT_TRUE(cataloguedPaths().contains("Wedding.fcpbundle"));
    EXPECT_TRUE(isSource(m_disk->filePath(QStringLiteral("Footage"))));

    panel = openPanel(m_other->mountPoint(), { "Interview.fcpbundle" });
    ASSERT_TRUE(panel);
    QSignalSpy chosenByOpening(panel, &LibraryOpenPanel::chosen);
    view = panelView(panel);
    // The index is used straight away for the position of the click; a plain model index must not
    // be kept across changes to the model.
    const QModelIndex interview = panelRow(panel, QStringLiteral("Interview.fcpbundle"));
    // What a double-click delivers: a click, then the double-click.
    const QPoint point = view->visualRect(interview).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, point);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, point);
    EXPECT_EQ(panel->result(), QDialog::Accepted);
    ASSERT_EQ(chosenByOpening.size(), 1);
    EXPECT_EQ(chosenByOpening.front().front().toStringList(), QStringList { m_other->filePath("Interview.fcpbundle") });
    delete panel;
    EXPECT_TRUE(cataloguedPaths().contains("Interview.fcpbundle"));
    // A library chosen here is catalogued as a library; its bundle does not become a folder
    // source, although on disk it is a directory.
    EXPECT_FALSE(isSource(m_other->filePath(QStringLiteral("Interview.fcpbundle"))));
}

// The "+" above the sources list opens the same panel, and a folder chosen
// there becomes a source.
TEST_F(AppMenusWindowTest, TheAddSourceButtonAddsAFolderSource)
{
    window->show();
    QToolButton* add = window->sourcesPaneController()->sourcesList()->addSourceButton();
    ASSERT_TRUE(add);
    EXPECT_EQ(add->objectName(), QStringLiteral("addSourceButton"));
    EXPECT_EQ(add->toolTip(), QStringLiteral("Add a new source"));
    EXPECT_EQ(add->accessibleName(), QStringLiteral("Add a new source"));
    test::saveScreenshot(window->sourcesPaneController()->sourcesList(), QStringLiteral("add-source-button"));
    add->click();
    // The panel is looked up directly, since openPanel would open it through the menu command and
    // pass by the button under test.
    auto* panel = window->findChild<LibraryOpenPanel*>();
    ASSERT_TRUE(panel);
    panel->setDirectory(m_disk->mountPoint());
    ASSERT_TRUE(test::waitUntil([&] { return panelRow(panel, QStringLiteral("Footage")).isValid(); }));
    QAbstractItemView* view = panelView(panel);
    // ClearAndSelect drops whatever the dialog had selected on its own, so that Footage is the
    // single choice.
    view->selectionModel()->select(
        panelRow(panel, QStringLiteral("Footage")), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    panel->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
    delete panel;
    EXPECT_TRUE(isSource(m_disk->filePath(QStringLiteral("Footage"))));
}

// The add panel opens at the home folder, then where the user last chose,
// remembered in the preferences; a remembered folder that is gone gives the
// home folder again.
TEST_F(AppMenusWindowTest, TheAddPanelOpensAtHomeThenWhereTheLastChoiceWas)
{
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    // On Unix, Qt takes the home folder from HOME, so an empty temporary folder can stand in for
    // it. The old value is put back at the end of the test because the variable is shared by the
    // process.
    qputenv("HOME", QFile::encodeName(home.path()));
    const auto openedAt = [&] {
        menus->addLibrariesAction()->trigger();
        // The unique_ptr deletes the panel without anything being chosen. So looking where it
        // opens does not count as a choice, and the next call finds a fresh panel.
        std::unique_ptr<LibraryOpenPanel> panel(window->findChild<LibraryOpenPanel*>());
        return panel ? QDir::cleanPath(panel->directory().absolutePath()) : QString();
    };
    EXPECT_EQ(openedAt(), QDir::cleanPath(home.path()));

    LibraryOpenPanel* panel = openPanel(m_disk->filePath(QStringLiteral("Footage")), { "Card 1" });
    ASSERT_TRUE(panel);
    panelView(panel)->selectionModel()->select(
        panelRow(panel, QStringLiteral("Card 1")), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    panel->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
    delete panel;
    EXPECT_TRUE(isSource(m_disk->filePath(QStringLiteral("Footage/Card 1"))));
    // What is remembered is the folder the panel stood in, Footage, and not the chosen Card 1. The
    // next choice then starts among that folder's neighbours.
    EXPECT_EQ(window->preferences().addPanelFolder(), m_disk->filePath(QStringLiteral("Footage")));
    EXPECT_EQ(openedAt(), m_disk->filePath(QStringLiteral("Footage")));

    // This folder was never created, so it stands for a remembered one that has since gone.
    window->preferences().setAddPanelFolder(m_disk->filePath(QStringLiteral("Gone")));
    EXPECT_EQ(openedAt(), QDir::cleanPath(home.path()));
    qputenv("HOME", oldHome);
}

// The commands follow the selection: enabled, worded for one library or
// more, the legacy scan never shown; removing takes only missing or offline
// libraries and saves the catalogue.
TEST_F(AppMenusWindowTest, CommandsFollowTheSelection)
{
    ASSERT_EQ(window->sourcesController()->addPaths({ m_disk->filePath("Wedding.fcpbundle"),
                  m_disk->filePath("Interview.fcpbundle"), m_disk->filePath("Concert.fcpbundle") }),
        3);
    window->ensureOutlineViewIsUpToDate(true);
    ASSERT_TRUE(test::waitUntil([&] { return window->outlineModel()->rowCount() == 3; }));
    QAction* removeMissing = menus->action(MenuCommand::RemoveMissingLibraries);
    QAction* expand = menus->action(MenuCommand::ExpandLibraries);
    EXPECT_FALSE(expand->isEnabled()) << "nothing selected";

    select({ "Wedding" });
    EXPECT_TRUE(expand->isEnabled());
    // Wedding is still on its disk, so there is nothing missing to remove in this selection.
    EXPECT_FALSE(removeMissing->isEnabled());
    emit menu(0)->aboutToShow();
    EXPECT_EQ(menus->openAction()->text(), QStringLiteral("Open Selected Library in Final Cut Pro"));
    QAction* trash = menus->action(MenuCommand::DeleteLibraries);
    EXPECT_EQ(trash->text(), QStringLiteral("Send Selected Library to Trash..."));
    ASSERT_TRUE(trash->isEnabled());
    QAction* legacy = menus->action(MenuCommand::LegacyScan);
    EXPECT_TRUE(menus->itemStatus().validate(legacy)) << "recorded as the selection allows";
    EXPECT_FALSE(legacy->isVisible()) << "the legacy scan is never shown";
    // Sending to the Trash asks first.
    trash->trigger();
    QMessageBox* asked = nullptr;
    // The box is taken only once it is visible; an existing but hidden message box must not be
    // mistaken for the question.
    ASSERT_TRUE(test::waitUntil([&] {
        for (QMessageBox* box : window->findChildren<QMessageBox*>())
            asked = box->isVisible() ? box : asked;
        return asked != nullptr;
    }));
    EXPECT_TRUE(asked->text().contains(QStringLiteral("Wedding")) || asked->informativeText().contains(QStringLiteral("Wedding")));
    test::saveScreenshot(asked, QStringLiteral("trash-asked"));
    // Refusing the question must leave the bundle where it is, which the check on disk confirms.
    asked->reject();
    EXPECT_TRUE(QFileInfo::exists(m_disk->filePath("Wedding.fcpbundle")));

    // Concert's bundle is gone from its disk.
    std::shared_ptr<RootItem> concert;
    for (const auto& item : m_catalogue->volumes().front()->rootItems()) {
        if (item->fullPath().endsWith("Concert.fcpbundle"))
            concert = item;
    }
    ASSERT_TRUE(concert);
    ASSERT_TRUE(QDir(concert->fullPath()).removeRecursively());
    // The bundle was removed behind the catalogue's back, so the item is told to look again. Its
    // missing state is then waited for before the commands are checked.
    concert->reactToOnlineStatus();
    ASSERT_TRUE(test::waitUntil([&] { return concert->missingState(); }));
    select({ "Wedding", "Concert" });
    // One missing library among the selected is enough to enable the command, even with Wedding
    // present beside it.
    EXPECT_TRUE(removeMissing->isEnabled());
    // Concert is missing, not offline: its bundle is gone while the disk is still mounted. The two
    // commands must keep these cases apart.
    EXPECT_FALSE(menus->action(MenuCommand::RemoveOfflineLibraries)->isEnabled());
    emit menu(0)->aboutToShow();
    EXPECT_EQ(menus->openAction()->text(), QStringLiteral("Open Selected Libraries in Final Cut Pro"));
    // Something else turning the item on does not survive the menu opening.
    menus->action(MenuCommand::RemoveOfflineLibraries)->setEnabled(true);
    // popup() returns while the menu is open, unlike exec(), so the test can look at it. Showing
    // it also emits aboutToShow, which sets the item's state afresh.
    menu(1)->popup(window->mapToGlobal(QPoint(60, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu(1)));
    EXPECT_FALSE(menus->action(MenuCommand::RemoveOfflineLibraries)->isEnabled());
    test::saveScreenshot(menu(1), QStringLiteral("edit"));
    menu(1)->close();
    menu(0)->popup(window->mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu(0)));
    test::saveScreenshot(menu(0), QStringLiteral("file"));
    menu(0)->close();

    removeMissing->trigger();
    // Wedding was selected too but is kept because it is not missing; Interview was never
    // selected. Only Concert goes.
    EXPECT_EQ(cataloguedPaths(), (QStringList { "Interview.fcpbundle", "Wedding.fcpbundle" }));
    ASSERT_TRUE(test::waitUntil([&] { return window->outlineModel()->rowCount() == 2; }));
    m_catalogue->saveLibrariesImmediately();
    // A second catalogue reads the same data folder, so the count comes from what was saved and
    // not from objects in memory. Wedding and Interview make 2.
    auto reloaded = Catalogue::create(m_data.path());
    ASSERT_TRUE(reloaded->loadLibraries());
    int saved = 0;
    for (const auto& volume : reloaded->volumes())
        saved += int(volume->rootItems().size());
    EXPECT_EQ(saved, 2);

    // Preview opens the preview panel on what the file list or the exports
    // popup last chose, and closes it again; with nothing chosen nothing
    // opens. The panel, a window of its own, takes Ctrl+Y too.
    QMenu* view = menu(2);
    emit view->aboutToShow();
    EXPECT_TRUE(menus->previewAction()->isEnabled());
    EXPECT_EQ(menus->previewAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Y));
    PreviewPanel* panel = window->previewPanel();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    menus->previewAction()->trigger();
    // Pending events are handled first, so that a panel opened with a delay would be noticed
    // before the checks that it stayed closed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(window->previews()->panelOpen());
    // No such file is created in the folder; the address alone is enough for the panel to have a
    // current item.
    const QUrl movie = QUrl::fromLocalFile(m_disk->filePath("Footage/Card 1/A001.mov"));
    window->previews()->setItems({ movie });
    window->previews()->reload();
    menus->previewAction()->trigger();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->currentItem(), movie);
    // A window shortcut works where its action has been added. The panel is a window of its own,
    // so it needs the action as well, or Ctrl+Y could not close it from there.
    EXPECT_TRUE(panel->actions().contains(menus->previewAction()));
    // Sent to the panel's window and not to the main one, so the shortcut has to be found from the
    // panel.
    QTest::keyClick(panel->windowHandle(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(window->previews()->panelOpen());
    // The keyboard goes back to the window.
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));

    // Find puts the keyboard in the search field.
    window->outlineView()->setFocus();
    // The outline was given the focus just before, so the check cannot pass on a focus that the
    // search field already had.
    menus->findAction()->trigger();
    EXPECT_TRUE(window->searchField()->hasFocus());
}

} // namespace
} // namespace qy

