/*
 * Drives library templates through the real window: saving a library as a template, making a new
 * library from it, deleting it, and the ways in which saving can fail or be refused. Each test
 * starts from a fixture that mounts a scratch disk, writes one library on it and waits until the
 * window has listed that library and its disk work is over. From there control runs from the
 * templates controller to its sheet or dialog, and the outcome is read from alerts, menus, the
 * outline and the files on disk. Much of this happens asynchronously, so the tests wait for a
 * visible result before they go on, and a check made without a wait means that the state has to be
 * right at that moment.
 */
#include "window/library_window_controller.h"

#include "fake_final_cut.h"
#include "window_test.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "model/library_instance.h"
#include "platform/app_paths.h"
#include "support/event_loop.h"
#include "support/keyboard.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "support/write_lease.h"
#include "ui/library_outline_view.h"
#include "window/file_operations_controller.h"
#include "window/outline_model.h"
#include "window/progress_sheet.h"
#include "window/save_library_dialog.h"
#include "window/sources_controller.h"
#include "window/template_sheet.h"
#include "window/templates_controller.h"

#include <QDir>
#include <QScopeGuard>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <sys/mount.h>

namespace qy {
namespace {

using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

// Each entry of a template menu: the template's name, then its two commands.
QStringList menuEntries(const QMenu* menu)
{
    // A template called Look gives "Look: New Library from this Template... | - | Delete
    // Template", with "-" for the separator. An action without a submenu gives its text and a
    // colon with nothing after it, so it cannot pass for a template.
    QStringList entries;
    for (const QAction* action : menu->actions()) {
        QStringList commands;
        if (const QMenu* sub = action->menu()) {
            for (const QAction* command : sub->actions())
                commands << (command->isSeparator() ? QStringLiteral("-") : command->text());
        }
        entries << action->text() + QStringLiteral(": ") + commands.join(QStringLiteral(" | "));
    }
    return entries;
}

// Every file below the folder with its size.
QStringList files(const QString& folder)
{
    // A line is the path from the folder on, with its leading slash, then the size in bytes, such
    // as "/Notes.txt 19". Sorting is needed because QDirIterator promises no order, and two
    // listings are compared as whole lists. A changed file of unchanged size gives the same line.
    QStringList lines;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        lines << QStringLiteral("%1 %2").arg(info.filePath().mid(folder.size())).arg(info.size());
    }
    lines.sort();
    return lines;
}

// The main window over a disk with one library, with Final Cut Pro installed
// as a desktop entry in a temporary data folder, which also holds the
// application's templates.
class WindowTemplatesTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        // Skipping returns from SetUp at once, so the window and the disk stay null; GoogleTest
        // then leaves out the test body but still calls TearDown.
        if (!ScratchMount::available())
            GTEST_SKIP() << "the window is tested over a real mount, which needs root";
        WindowTest::SetUp();
        disk = ScratchMount::ext4(QStringLiteral("Edit"), QStringLiteral("Edit"), 32);
        ASSERT_TRUE(disk);
        // The library is complete on disk before the window starts, so the wait below can expect
        // exactly one row.
        LibraryFixture library(disk->filePath(QStringLiteral("Clients")), QStringLiteral("Wedding"));
        library.addEvent(QStringLiteral("Ceremony")).addOptimizedMedia(QStringLiteral("A001.mov"), 400'000);
        library.writeSettings({ { QStringLiteral("libraryID"), QStringLiteral("ID-1") },
                                { QStringLiteral("cacheFolderName"), QStringLiteral("Wedding.fcpcache") } });
        libraryPath = library.path();

        window = makeWindow(disk->mountPoint(), { 1200, 420 });
        ASSERT_TRUE(window->start({}));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // A row alone is not enough: the tests compare files and operation states, which work
        // still running on the disk could disturb.
        ASSERT_TRUE(waitUntil([&] { return window->outlineModel()->rowCount() == 1 && !window->diskWorkInProgress(); }));
        templates = window->templatesController();
    }

    void TearDown() override
    {
        // The window goes before the base class tears down and before the disk member is
        // destroyed, so nothing of it still uses the mount. After a skip this resets a null
        // pointer, which does nothing.
        window.reset();
        WindowTest::TearDown();
    }

    // Takes the first root row with this text, or -1. The text follows what the row shows at the
    // moment, so a row renamed during an operation is not found under its library's name.
    int rowOf(const QString& name) const
    {
        const OutlineModel& model = *window->outlineModel();
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.index(row, 0).data().toString() == name)
                return row;
        }
        return -1;
    }
    // Null when the first root item is not a library, which is why callers assert the result.
    std::shared_ptr<LibraryInstance> firstLibrary() const
    {
        return std::dynamic_pointer_cast<LibraryInstance>(
            window->outlineModel()->rootItemAt(window->outlineModel()->index(0, 0)));
    }
    // The template sheet for the library, once it shows; null when it does not.
    TemplateSheet* openTemplateSheet(const std::shared_ptr<LibraryInstance>& library)
    {
        templates->createTemplateFromLibrary(library);
        TemplateSheet* sheet = templates->templateSheet();
        return waitUntil([&] { return sheet->isVisible(); }) ? sheet : nullptr;
    }
    // The alert shown on the window, once there is one.
    QMessageBox* alert() const
    {
        // Invisible boxes are passed over, since an alert already dismissed may still be a child
        // of the window. If several are visible the last one found is returned; if none shows
        // before the wait ends, the answer is null.
        QMessageBox* shown = nullptr;
        waitUntil([&] {
            for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
                if (box->isVisible())
                    shown = box;
            }
            return shown != nullptr;
        });
        return shown;
    }
    // Matches the button's text exactly and returns right after the click, which may close the
    // box. A missing button is recorded as a failure but does not stop the test.
    void press(QMessageBox* box, const QString& button)
    {
        for (QAbstractButton* candidate : box->buttons()) {
            if (candidate->text() == button) {
                candidate->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << button.toStdString();
    }

    // Before the window: its templates folder is the fake's.
    test::FakeFinalCut finalCut;
    // Members are destroyed in reverse order, so the disk has to stand before the window to
    // outlive it.
    std::unique_ptr<ScratchMount> disk;
    QString libraryPath;
    std::unique_ptr<LibraryWindowController> window;
    // Borrowed from the window in SetUp, so it must not be used once TearDown has reset the
    // window.
    TemplatesController* templates = nullptr;
};

// From the row's menu to the template, then a new library from it through
// the window's menu, then the template deleted.
TEST_F(WindowTemplatesTest, ALibrarySavedAsTemplateMakesNewLibrariesUntilDeleted)
{
    // Makes sure that the templates live under the temporary data folder before the test writes
    // and deletes any.
    EXPECT_TRUE(templates->templates().folder().startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
    EXPECT_TRUE(templates->templates().names().isEmpty());
    EXPECT_FALSE(templates->createLibraryButton()->isEnabled());
    EXPECT_FALSE(templates->applicationMenu()->menuAction()->isEnabled());
    // Taken before anything is done with the library and compared after the template is made, to
    // show that saving added, removed or resized nothing in it.
    const QStringList original = files(libraryPath);

    // The row's menu offers it.
    QMenu* rowMenu = nullptr;
    QObject::connect(window.get(), &LibraryWindowController::outlineMenuShown, window.get(), [&](QMenu* menu) { rowMenu = menu; });
    const QModelIndex row = window->outlineModel()->index(rowOf(QStringLiteral("Wedding")), 0);
    window->showOutlineMenu(row, window->mapToGlobal(QPoint(200, 80)));
    ASSERT_TRUE(rowMenu);
    ASSERT_TRUE(waitUntil([&] { return rowMenu->isVisible(); }));
    QAction* createTemplate = nullptr;
    for (QAction* action : rowMenu->actions()) {
        if (action->text() == QStringLiteral("Create Template From Library..."))
            createTemplate = action;
    }
    ASSERT_TRUE(createTemplate);
    EXPECT_TRUE(createTemplate->isEnabled());
    test::saveScreenshot(rowMenu, QStringLiteral("row_menu"));
    rowMenu->close();
    // The action is triggered after its menu has closed, so it has to outlive the closing.
    createTemplate->trigger();

    TemplateSheet* sheet = templates->templateSheet();
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
    EXPECT_TRUE(sheet->nameField()->text().isEmpty());
    EXPECT_FALSE(sheet->createButton()->isEnabled());
    EXPECT_EQ(sheet->infoLabel()->text(),
              QStringLiteral("IMPORTANT: Do not modify this library in Final Cut Pro until the template has been created."));
    // Real key events go through the field's handling of typed text, which is what has to enable
    // Create.
    QTest::keyClicks(sheet->nameField(), QStringLiteral("Wedding Look"));
    EXPECT_TRUE(sheet->createButton()->isEnabled());
    EXPECT_TRUE(sheet->errorLabel()->text().isEmpty());
    test::saveScreenshot(sheet, QStringLiteral("sheet"));
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
    // There is no wait here: the click itself has to close the sheet, before the copy reports its
    // end through the alert.
    EXPECT_FALSE(sheet->isVisible());

    QMessageBox* created = alert();
    ASSERT_TRUE(created);
    EXPECT_EQ(created->text(), QStringLiteral("Created Template"));
    EXPECT_EQ(created->informativeText(), QStringLiteral("You may create a new library using this template via the File menu."));
    test::saveScreenshot(created, QStringLiteral("created"));
    created->buttons().first()->click();

    // By the time the alert has been answered, the template must already be listed and both menus
    // and the button brought up to date, since none of these checks waits.
    EXPECT_EQ(templates->templates().names(), QStringList({ "Wedding Look" }));
    const QStringList entry { "Wedding Look: New Library from this Template... | - | Delete Template" };
    EXPECT_EQ(menuEntries(templates->applicationMenu()), entry);
    EXPECT_EQ(menuEntries(templates->windowMenu()), entry);
    EXPECT_TRUE(templates->createLibraryButton()->isEnabled());
    EXPECT_TRUE(templates->applicationMenu()->menuAction()->isEnabled());
    EXPECT_EQ(files(libraryPath), original);
    const auto library = std::dynamic_pointer_cast<LibraryInstance>(window->outlineModel()->rootItemAt(row));
    ASSERT_TRUE(library);
    EXPECT_TRUE(library->operationInProgress().isEmpty());
    EXPECT_EQ(window->outlineModel()->rowCount(), 1); // the template is not catalogued

    // The window's button pops the same menu up.
    QTest::mouseClick(templates->createLibraryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return templates->windowMenu()->isVisible(); }));
    test::saveScreenshot(window.get(), QStringLiteral("window"));
    test::saveScreenshot(templates->windowMenu(), QStringLiteral("window_menu"));
    // The submenu is fetched while its parent is open and used after it has closed. Its first
    // action is the command for a new library, as the entry compared above shows.
    QMenu* entryMenu = templates->windowMenu()->actions().first()->menu();
    templates->windowMenu()->close();
    entryMenu->actions().first()->trigger();

    SaveLibraryDialog* destination = templates->destinationDialog();
    ASSERT_TRUE(destination);
    ASSERT_TRUE(waitUntil([&] { return destination->isVisible(); }));
    EXPECT_EQ(destination->nameField()->text(), QStringLiteral("Wedding Look"));
    // Opened in the first active source on line: the disk's own.
    EXPECT_EQ(destination->folderField()->text().toStdString(), disk->mountPoint().toStdString());
    // The offered folder and name are both replaced, so the path expected below can come only from
    // what the dialog holds when it is accepted.
    destination->folderField()->setText(disk->filePath(QStringLiteral("Clients")));
    destination->nameField()->setText(QStringLiteral("Smith Wedding"));
    test::saveScreenshot(destination, QStringLiteral("destination"));
    QTest::mouseClick(destination->acceptButton(), Qt::LeftButton);

    const QString made = disk->filePath(QStringLiteral("Clients/Smith Wedding.fcpbundle"));
    ASSERT_TRUE(waitUntil([&] { return rowOf(QStringLiteral("Smith Wedding")) >= 0; }));
    // The sheet is asserted before the next line dereferences it. The row can appear while the
    // sheet still shows, hence the second wait.
    ASSERT_TRUE(window->fileOperationsController()->progressSheet());
    EXPECT_TRUE(waitUntil([&] { return !window->fileOperationsController()->progressSheet()->isVisible(); }));
    // The Ceremony event was written only to the original library, so finding it here shows that
    // the contents came through the template.
    EXPECT_TRUE(QFileInfo(made + QStringLiteral("/Ceremony")).isDir());
    ASSERT_TRUE(waitUntil([&] {
        const QModelIndexList selected = window->outlineView()->selectionModel()->selectedRows();
        return selected.size() == 1 && selected.first().data().toString() == QStringLiteral("Smith Wedding");
    }));
    // Hidden entries are listed too, so a temporary file or folder left behind by the copy would
    // break this comparison.
    EXPECT_EQ(QDir(disk->filePath(QStringLiteral("Clients"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({ "Smith Wedding.fcpbundle", "Wedding.fcpbundle" }));

    // Deleted after asking.
    templates->deleteTemplate(QStringLiteral("Wedding Look"));
    // Asking to delete only brings up the question; the template goes when its button is pressed
    // below.
    QMessageBox* ask = alert();
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->text(), QStringLiteral("Delete Template?"));
    EXPECT_EQ(ask->informativeText(), QStringLiteral("Are you sure that you wish to delete template 'Wedding Look'"));
    test::saveScreenshot(ask, QStringLiteral("delete"));
    press(ask, QStringLiteral("Delete"));
    EXPECT_TRUE(templates->templates().names().isEmpty());
    EXPECT_TRUE(templates->windowMenu()->isEmpty());
    EXPECT_TRUE(templates->applicationMenu()->isEmpty());
    EXPECT_FALSE(templates->applicationMenu()->menuAction()->isEnabled());
    EXPECT_FALSE(templates->createLibraryButton()->isEnabled());
    // The names and menus are expected to be empty at once, but the folder is waited for, as
    // removing the files may take longer. Hidden entries count as well, so no remains may stay
    // behind.
    EXPECT_TRUE(waitUntil([&] { return QDir(platform::modelsFolder()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }));
    EXPECT_TRUE(QFileInfo(made).isDir()); // libraries made from it stay
}

// A library saved as a template is only read: while its copy runs (held on
// one of its files) and after, its row keeps its Render tick, its events
// shown and its place in the selection; nothing is cleaned from it meanwhile.
TEST_F(WindowTemplatesTest, SavingAsTemplateLeavesTheTicksAndTheOutlineAsTheyWere)
{
    LibraryFixture promo(disk->filePath(QStringLiteral("Clients")), QStringLiteral("Promo"),
                         QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B09"));
    auto event = promo.addEvent(QStringLiteral("Teaser"));
    event.addRenderFile(200'000);
    event.addOptimizedMedia(QStringLiteral("B001.mov"), 300'000);
    // The file lies inside the library, so the copy has to come to it. Holding it stops the copy
    // at a known point, however fast the disk is.
    const QString held = promo.path() + QStringLiteral("/Delivery Notes.txt");
    test::FixtureFiles::writeFile(held, "Teaser cut 3 sent.\n");
    ASSERT_TRUE(window->sourcesController()->addLibrary(promo.path()));
    ASSERT_TRUE(waitUntil([&] { return rowOf(QStringLiteral("Promo")) >= 0 && !window->diskWorkInProgress(); }));
    LibraryOutlineView* outline = window->outlineView();
    const auto library = std::dynamic_pointer_cast<LibraryInstance>(
        window->outlineModel()->rootItemAt(window->outlineModel()->index(rowOf(QStringLiteral("Promo")), 0)));
    ASSERT_TRUE(library);
    // (Its row is named after the copy while it runs.)
    const auto row = [&] { return window->outlineModel()->indexOf(static_cast<const RootItem*>(library.get())); };
    // The Render box can be ticked only when there is something to delete, so the test waits until
    // the render file added above is known to the library.
    ASSERT_TRUE(waitUntil([&] { return library->canDelete(GeneratedMediaKind::Render); }));

    // Chosen, opened and its Render box ticked, as a user does.
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {},
                      outline->cellDelegate()->nameRect(outline->rowOption(row()), row()).center());
    // The children may arrive after the expansion, so their rows are waited for before the row's
    // controls are looked up.
    outline->expand(row());
    ASSERT_TRUE(waitUntil([&] { return window->outlineModel()->rowCount(row()) > 0; }));
    // The row shows its box once the outline has taken the library's measures.
    RowHit render;
    // Besides answering whether the box is there, this keeps the hit it found, so after the wait
    // render.rect is the place to click. The row is looked up anew on each try, because its index
    // and layout may have changed.
    const auto renderBoxShown = [&] {
        for (const RowHit& hit : outline->cellDelegate()->pressableControls(outline->rowOption(row()), row())) {
            if (hit.control == RowControl::Checkbox && hit.kind == GeneratedMediaKind::Render)
                render = hit;
        }
        return render.control == RowControl::Checkbox;
    };
    ASSERT_TRUE(waitUntil(renderBoxShown));
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, render.rect.center());
    ASSERT_TRUE(isChosen(library->shouldDelete(GeneratedMediaKind::Render)));
    // Called before, during and after the copy; the trace names the moment in any failure. The
    // checks do not stop the test, so one call can report several lost states.
    const auto expectAsTheyWere = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(isChosen(library->shouldDelete(GeneratedMediaKind::Render)));
        EXPECT_TRUE(outline->isExpanded(row()));
        EXPECT_TRUE(outline->selectionModel()->isRowSelected(row().row(), QModelIndex()));
    };

    // An absent change gives nothing to wait for, so pending events get 100 ms in which they could
    // disturb the row before it is checked.
    QTest::qWait(100);
    expectAsTheyWere("before");

    // The lease must be held before Create is clicked, or the copy could be past this file
    // already.
    WriteLease lease(held);
    ASSERT_TRUE(lease.held());
    TemplateSheet* sheet = openTemplateSheet(library);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->infoLabel()->text(),
              QStringLiteral("IMPORTANT: Do not modify this library in Final Cut Pro until the template has been created."));
    QTest::keyClicks(sheet->nameField(), QStringLiteral("Promo Look"));
    test::saveScreenshot(sheet, QStringLiteral("sheet"));
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
    // From here on the copy stands still at the held file, so the checks below surely run in the
    // middle of it.
    ASSERT_TRUE(waitUntil([&] { return lease.someoneWaits(); })) << "the copy never reached the held file";
    QTest::qWait(100);
    expectAsTheyWere("while copied");
    // Cleaning is refused although Render is still ticked, so the refusal comes from the running
    // copy and not from a lost tick.
    EXPECT_FALSE(library->canDoClean());
    test::saveScreenshot(window.get(), QStringLiteral("copying"));

    // The copy can finish only now, which is why the alert is looked for after the release.
    lease.release();
    QMessageBox* created = alert();
    ASSERT_TRUE(created);
    EXPECT_EQ(created->text(), QStringLiteral("Created Template"));
    created->buttons().first()->click();
    ASSERT_TRUE(waitUntil([&] { return library->operationInProgress().isEmpty(); }));
    QTest::qWait(100);
    expectAsTheyWere("once copied");
    // With the tick kept and the operation over, the library can be cleaned again without the user
    // choosing anything anew.
    EXPECT_TRUE(library->canDoClean());
    test::saveScreenshot(window.get(), QStringLiteral("created"));
}

// A template that cannot be written (its folder on a read-only disk) is told
// over the window, and the library is free again.
TEST_F(WindowTemplatesTest, ATemplateThatCannotBeWrittenIsTold)
{
    // The guard below captures this path by reference. Declared first, it is destroyed last and is
    // still valid when the guard runs.
    const QByteArray models = QFile::encodeName(platform::modelsFolder());
    ASSERT_EQ(::mount("tmpfs", models.constData(), "tmpfs", MS_RDONLY, "size=1m"), 0);
    // Runs on every way out of the test, failed assertions included, so the read-only mount does
    // not stay over the templates folder. MNT_DETACH takes it away even if something still has it
    // in use.
    const auto unmount = qScopeGuard([&] { ::umount2(models.constData(), MNT_DETACH); });
    const auto library = firstLibrary();
    ASSERT_TRUE(library);
    TemplateSheet* sheet = openTemplateSheet(library);
    ASSERT_TRUE(sheet);
    QTest::keyClicks(sheet->nameField(), QStringLiteral("Look"));
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);

    QMessageBox* failed = alert();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text(), QStringLiteral("Copying Failed"));
    // Only the beginning is compared, so the message may go on after it.
    EXPECT_TRUE(failed->informativeText().startsWith(
        QStringLiteral("Unable to copy this file. Is your disk full? Do you have write privilege?")));
    test::saveScreenshot(failed, QStringLiteral("failed"));
    // Counts visible boxes among all those of the window, because alert() gives back just one and
    // would hide a second.
    int shown = 0;
    for (const QMessageBox* box : window->findChildren<QMessageBox*>())
        shown += box->isVisible() ? 1 : 0;
    EXPECT_EQ(shown, 1); // told once
    failed->buttons().first()->click();
    // A failed copy has to leave no trace: the library is free, no template is listed and the
    // count of running copies is back at zero, all without a wait once the alert is answered.
    EXPECT_TRUE(library->operationInProgress().isEmpty());
    EXPECT_TRUE(templates->templates().names().isEmpty());
    EXPECT_EQ(templates->templates().copiesInProgress(), 0);
}

// What the name field says as the user types.
TEST_F(WindowTemplatesTest, TheSheetRefusesTakenAndUnusableNames)
{
    // An empty folder with the bundle's suffix is enough to take the name Promo. It is made after
    // the window has started, so it can be known only if the folder is read again.
    ASSERT_TRUE(QDir().mkpath(platform::modelsFolder() + QStringLiteral("/Promo.fcpbundle")));
    const auto library = firstLibrary();
    ASSERT_TRUE(library);
    TemplateSheet* sheet = openTemplateSheet(library);
    ASSERT_TRUE(sheet);
    // The folder was read again when the sheet opened.
    EXPECT_EQ(templates->templates().names(), QStringList({ "Promo" }));

    // Blanks alone disable Create without a message, and blanks around a name are ignored, so "
    // Promo  " collides with Promo. A slash and ".." are refused with some message, while "Promo
    // 2" passes although it begins with a taken name. This valid case stands last, so the picture
    // after the loop shows the sheet with its message gone.
    const struct {
        QString typed;
        bool enabled;
        QString error; // "*": any message
    } cases[] = {
        { "   ", false, "" },
        { "Promo", false, "Template name already exists" },
        { " Promo  ", false, "Template name already exists" },
        { "Promo/Cut", false, "*" },
        { "..", false, "*" },
        { "Promo 2", true, "" },
    };
    // The sheet's height with no message, which a message gone leaves as it was.
    const int height = sheet->height();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Each case is typed into an empty field, so no text from the one before can mix in.
        sheet->nameField()->clear();
        QTest::keyClicks(sheet->nameField(), c.typed);
        EXPECT_EQ(sheet->createButton()->isEnabled(), c.enabled);
        if (c.error == QStringLiteral("*")) {
            EXPECT_FALSE(sheet->errorLabel()->text().isEmpty());
        } else {
            EXPECT_EQ(sheet->errorLabel()->text(), c.error);
        }
        // The label shows exactly when it has text, and the sheet grows only then. After
        // "Promo/Cut" and ".." the sheet is taller; "Promo 2" has to bring it back to its first
        // height.
        EXPECT_EQ(sheet->errorLabel()->isVisible(), !sheet->errorLabel()->text().isEmpty());
        if (sheet->errorLabel()->text().isEmpty()) {
            EXPECT_EQ(sheet->height(), height);
        } else {
            EXPECT_GT(sheet->height(), height);
        }
    }
    test::saveScreenshot(sheet, QStringLiteral("message_gone"));
    sheet->nameField()->clear();
    QTest::keyClicks(sheet->nameField(), QStringLiteral("Promo"));
    test::saveScreenshot(sheet, QStringLiteral("taken"));
    // Return does nothing while Create is disabled; Cancel closes.
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    // Neither Return nor Cancel may have started a copy.
    EXPECT_EQ(templates->templates().copiesInProgress(), 0);
}

// Once the keyboard has passed Cancel on its way back to the name, Return
// creates the template: Create stays the sheet's default.
TEST_F(WindowTemplatesTest, CreateStaysTheDefaultAfterTheKeyboardPassedCancel)
{
    const auto library = firstLibrary();
    ASSERT_TRUE(library);
    TemplateSheet* sheet = openTemplateSheet(library);
    ASSERT_TRUE(sheet);
    // The spy is in place before any key is sent, so a request made too early by the tabbing would
    // be counted too.
    QSignalSpy created(sheet, &TemplateSheet::createRequested);
    // Tab moves the focus only within an active window, so the sheet is activated first.
    ASSERT_TRUE(test::activate(sheet));
    ASSERT_TRUE(test::tabOnto(sheet, sheet->cancelButton()));
    ASSERT_TRUE(test::tabOnto(sheet, sheet->nameField()));
    QTest::keyClicks(sheet->nameField(), QStringLiteral("Promo"));
    // Qt lets an auto-default push button become the default while it has the focus, so passing
    // Cancel could have moved the default away from Create. Both buttons are checked before Return
    // is pressed.
    EXPECT_TRUE(sheet->createButton()->isDefault());
    EXPECT_FALSE(sheet->cancelButton()->isDefault());
    test::press(sheet, Qt::Key_Return);
    // Exactly one request, carrying the typed name as its first argument, shows that Return
    // reached Create and did so once.
    ASSERT_EQ(created.count(), 1);
    EXPECT_EQ(created.first().first().toString(), QStringLiteral("Promo"));
}

} // namespace
} // namespace qy
