/*
 * Fills the window's menu bar and hands each entry's work to the controller that does it. Entries
 * that depend on the selection are added through addCommand, which files them under their command.
 * Two paths then keep them current: a change of selection records which are allowed, and a menu
 * about to show refreshes their titles. The menus must be built before the first selection is
 * recorded, because only commands already filed are reached. Answers from the updater arrive as
 * signals and become message boxes.
 */
#include "app/app_menus.h"

#include "app/about_window.h"
#include "app/library_open_panel.h"
#include "app/preference_panes.h"
#include "app/preferences_window.h"
#include "app/quit_sequence.h"
#include "catalogue/final_cut_opener.h"
#include "catalogue/library_templates.h"
#include "foundation/block_alert.h"
#include "platform/updater.h"
#include "ui/library_outline_view.h"
#include "ui/preview_panel.h"
#include "ui/search_field.h"
#include "window/csv_exports.h"
#include "window/file_operations_controller.h"
#include "window/library_window_controller.h"
#include "window/source_marks.h"
#include "window/source_selection_link.h"
#include "window/sources_controller.h"
#include "window/sources_pane.h"
#include "window/sources_pane_controller.h"
#include "window/templates_controller.h"

#include <QDesktopServices>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <utility>

namespace qy {

// The window is the parent and deletes this object. The updater is only referred to and must stay
// valid while the menu entries can be used.
AppMenus::AppMenus(LibraryWindowController& window, platform::Updater& updater)
    : QObject(&window), m_window(window), m_updater(updater)
{
    QMenuBar* bar = window.menuBar();
    QMenu* file = bar->addMenu(tr("&File"));
    buildFileMenu(file);
    QMenu* edit = bar->addMenu(tr("&Edit"));
    buildEditMenu(edit);

    QMenu* view = bar->addMenu(tr("&View"));
    addCommand(view, MenuCommand::ExpandLibraries, tr("Expand Selected Libraries"), {},
        [this] { m_window.expandLibraries(true); });
    addCommand(view, MenuCommand::CollapseLibraries, tr("Collapse Selected Libraries"), {},
        [this] { m_window.expandLibraries(false); });
    view->addSeparator();
    // Opens and closes the preview panel on the files a file list or the
    // exports popup last chose; the panel, a window of its own, takes the
    // shortcut too.
    m_preview = view->addAction(tr("Preview"), QKeySequence(Qt::CTRL | Qt::Key_Y), &m_window,
        &LibraryWindowController::togglePreview);
    m_window.previewPanel()->addAction(m_preview);

    // Help is left out, as it holds no command that depends on the selection.
    for (QMenu* menu : { file, edit, view })
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateMenu(menu); });
    // Only the enabled states follow the selection here; the titles wait until a menu opens.
    // Whether anything is selected comes from the outline itself, the rest from the marks.
    connect(m_window.sourcesPaneController()->sourceSelection(), &SourceSelectionLink::selectionStateChanged, this,
        [this](const SourceMarks& marks) {
            MenuSelection selection;
            selection.anySelected = m_window.outlineView()->selectionModel()->hasSelection();
            selection.openable = marks.openable;
            selection.missing = marks.missing;
            selection.offline = marks.offline;
            recordSelection(selection);
        });
    // Sets the first states by hand, since the connection above reports only later changes. It has
    // to follow all the addCommand calls above.
    recordSelection(MenuSelection::of(m_window.selectedObjects()));

    QMenu* help = bar->addMenu(tr("&Help"));
    help->addAction(tr("Video Tutorial"), this,
        [] { QDesktopServices::openUrl(QUrl(WebSite + QStringLiteral("/quillory/minitutorial/"))); });
    help->addAction(tr("Send a Comment..."), this,
        [] { QDesktopServices::openUrl(QUrl(WebSite + QStringLiteral("/support/"))); });
    help->addSeparator();
    // The flag is set before the check starts, so that even an answer given during the call finds
    // it.
    m_checkForUpdates = help->addAction(tr("Check for Updates..."), this, [this] {
        m_checkAskedByUser = true;
        m_updater.checkForUpdates();
    });
    m_about = help->addAction(tr("About Quillory"), this, [this] {
        // A fresh window each time, on its main view.
        auto* about = new AboutWindow(&m_window);
        about->setWindowFlag(Qt::Window);
        about->show();
        about->raise();
    });

    // Shown whether or not the user asked. Clearing the flag keeps the answer to a later automatic
    // check from being taken for one the user wants.
    connect(&m_updater, &platform::Updater::updateFound, this, [this](const platform::Updater::Release& release) {
        m_checkAskedByUser = false;
        auto* box = new QMessageBox(QMessageBox::Information, tr("A new version of Quillory is available"),
            tr("Quillory %1 is available; you have %2.").arg(release.displayVersion, m_updater.currentVersion()),
            QMessageBox::NoButton, &m_window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton* download = box->addButton(tr("Open the Download Page"), QMessageBox::AcceptRole);
        box->addButton(tr("Later"), QMessageBox::RejectRole);
        // The release is captured by value, because the signal's reference may be gone by the time
        // the button is clicked.
        connect(download, &QPushButton::clicked, this, [release] { QDesktopServices::openUrl(release.downloadPage); });
        fitAlertTitle(box);
        // open() returns at once, so the box has to live on the heap and delete itself when
        // closed.
        box->open();
    });
    // Only a check the user asked for tells that nothing was found, or failed.
    connect(&m_updater, &platform::Updater::noUpdateFound, this, [this] {
        // Reads and clears the flag in one step: after a request it is true, the box shows, and
        // the next answer without a request stops here.
        if (!std::exchange(m_checkAskedByUser, false))
            return;
        auto* box = new QMessageBox(QMessageBox::Information, tr("You're up to date!"),
            tr("Quillory %1 is the newest version available.").arg(m_updater.currentVersion()), QMessageBox::Ok,
            &m_window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        fitAlertTitle(box);
        box->open();
    });
    connect(&m_updater, &platform::Updater::checkFailed, this, [this](const QString& error) {
        // A failure uses up the request too, so a later automatic check that fails stays silent.
        if (!std::exchange(m_checkAskedByUser, false))
            return;
        auto* box = new QMessageBox(QMessageBox::Warning, tr("Update Error!"),
            tr("An error occurred while checking for updates: %1").arg(error), QMessageBox::Ok, &m_window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        fitAlertTitle(box);
        box->open();
    });
}

// Builds the window on first use and returns the same one while it is open. As closing deletes it,
// this relies on m_preferencesWindow reading as null afterwards, and callers should not keep the
// result.
PreferencesWindow* AppMenus::preferencesWindow()
{
    if (!m_preferencesWindow) {
        m_preferencesWindow = new PreferencesWindow(
            { new GeneralPreferencesPane(m_window.preferences()), new SoftwareUpdatesPane(m_updater) },
            tr("Preferences"), &m_window);
        m_preferencesWindow->setWindowFlag(Qt::Window);
        // Closed, it goes: nothing of it is left for screen readers to find.
        m_preferencesWindow->setAttribute(Qt::WA_DeleteOnClose);
    }
    return m_preferencesWindow;
}

void AppMenus::buildFileMenu(QMenu* file)
{
    // New libraries from the templates there are; enabled while there are some.
    TemplatesController* templates = m_window.templatesController();
    // addMenu() returns the action that stands for the submenu and does not take ownership of the
    // menu itself.
    m_newFromTemplate = file->addMenu(templates->applicationMenu());
    // Records the present state first, as the signal below tells only of later changes.
    m_status.enableMenuItem(m_newFromTemplate, m_newFromTemplate->isEnabled());
    connect(templates, &TemplatesController::templatesAvailable, this,
        [this](bool available) { m_status.enableMenuItem(m_newFromTemplate, available); });
    m_addLibraries = file->addAction(tr("Add Libraries and Folders..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O),
        this, [this] {
            Preferences& preferences = m_window.preferences();
            auto* panel = new LibraryOpenPanel(&m_window, LibraryOpenPanel::startFolder(preferences.addPanelFolder()));
            // Remembers the folder of the chosen paths as the start for the next panel, then adds
            // the paths.
            connect(panel, &LibraryOpenPanel::chosen, &m_window, [this](const QStringList& paths) {
                m_window.preferences().setAddPanelFolder(LibraryOpenPanel::folderToRemember(paths));
                m_window.sourcesController()->addPaths(paths);
            });
            panel->open();
        });
    // The pane's request runs the same action as the menu, so both share one path; a disabled
    // action would ignore it.
    connect(m_window.sourcesPaneController()->sourcesList(), &SourcesPane::addSourceRequested, m_addLibraries, &QAction::trigger);
    file->addSeparator();
    // With no text given, addCommand takes a default title, which validateMenu later fits to the
    // selection. The libraries are looked up when the command runs, not when the menu is built.
    addCommand(file, MenuCommand::OpenInFinalCut, {}, {},
        [this] { m_window.finalCutOpener().openLibraries(m_window.librariesFromSelection()); });
    addCommand(file, MenuCommand::OpenAloneInFinalCut, {}, {},
        [this] { m_window.finalCutOpener().openLibrariesAlone(m_window.librariesFromSelection()); });
    // Both must be set before applyOpenShortcuts, which uses them without a check.
    m_open = action(MenuCommand::OpenInFinalCut);
    m_openAlone = action(MenuCommand::OpenAloneInFinalCut);
    applyOpenShortcuts();
    // Swaps the two shortcuts as soon as the preference changes, without waiting for a menu to
    // open.
    m_window.preferences().observe(Preferences::OpenAloneByDefault, this, [this] { applyOpenShortcuts(); });
    file->addSeparator();
    addCommand(file, MenuCommand::DeleteLibraries, {}, QKeySequence(Qt::CTRL | Qt::Key_Delete),
        [this] { m_window.fileOperationsController()->deleteSelectedLibraries(); });
    // Kept out of sight: the libraries' media problems offer the scan.
    addCommand(file, MenuCommand::LegacyScan, {}, {}, [this] { m_window.runLegacyScan(); });
    // Hidden, it is still filed under its command, so action() finds it and its enabled state
    // follows the selection.
    action(MenuCommand::LegacyScan)->setVisible(false);
    file->addSeparator();
    m_refresh = file->addAction(tr("Refresh"), QKeySequence::Refresh, &m_window, &LibraryWindowController::refresh);
    file->addAction(tr("Export List to CSV..."), QKeySequence(Qt::CTRL | Qt::Key_E), m_window.csvExports(),
        &CSVExports::exportCSV);
    file->addSeparator();
    m_quitSequence = new QuitSequence(m_window, m_window.fileOperations());
    m_quit = file->addAction(tr("Quit"), QKeySequence::Quit, m_quitSequence, &QuitSequence::requestQuit);
}

void AppMenus::buildEditMenu(QMenu* edit)
{
    // The window is activated first because keys go only to the active window. Selecting the old
    // text lets typing replace it.
    m_find = edit->addAction(tr("Find"), QKeySequence::Find, this, [this] {
        m_window.activateWindow();
        m_window.searchField()->setFocus(Qt::ShortcutFocusReason);
        m_window.searchField()->selectAll();
    });
    edit->addSeparator();
    addCommand(edit, MenuCommand::RemoveMissingLibraries, tr("Remove Missing Libraries from the List"), {},
        [this] { m_window.removeMissingLibraries(); });
    addCommand(edit, MenuCommand::RemoveOfflineLibraries, tr("Remove Offline Libraries from the List"), {},
        [this] { m_window.removeOfflineLibraries(); });
    edit->addSeparator();
    // The window may already be open behind others, so it is raised and activated as well as
    // shown.
    m_preferences = edit->addAction(tr("Preferences..."), QKeySequence::Preferences, this, [this] {
        PreferencesWindow* preferences = preferencesWindow();
        preferences->show();
        preferences->raise();
        preferences->activateWindow();
    });
    // Some platforms define no standard key for preferences, which leaves the shortcut empty;
    // Ctrl+comma then takes its place.
    if (m_preferences->shortcut().isEmpty())
        m_preferences->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
}

// Adds the entry and files it for recordSelection, validateMenu and action(). Adding a command
// twice would leave the earlier entry in the menu but out of those updates.
void AppMenus::addCommand(
    QMenu* menu, MenuCommand command, const QString& text, const QKeySequence& shortcut, std::function<void()> run)
{
    // An empty text falls back to the title that a default MenuSelection gives.
    QAction* added = menu->addAction(text.isEmpty() ? MenuSelection().title(command) : text, this, std::move(run));
    added->setShortcut(shortcut);
    m_commands[command] = added;
}

// Gives null for a command that was not added, so callers that use the result directly must come
// after its addCommand.
QAction* AppMenus::action(MenuCommand command) const
{
    const auto found = m_commands.find(command);
    return found == m_commands.end() ? nullptr : found->second;
}

// Sets enabled states only. The two open commands need both a fitting selection and Final Cut
// available; the others depend on the selection alone.
void AppMenus::recordSelection(const MenuSelection& selection)
{
    // Asked once for the whole loop, so a change in availability shows when a selection is next
    // recorded.
    const bool finalCut = FinalCutOpener::unavailableReason().isEmpty();
    for (const auto& [command, item] : m_commands) {
        const bool opens = command == MenuCommand::OpenInFinalCut || command == MenuCommand::OpenAloneInFinalCut;
        m_status.enableMenuItem(item, selection.allows(command) && (!opens || finalCut));
    }
}

void AppMenus::validateMenu(QMenu* menu)
{
    // Templates put into their folder by hand show too.
    if (menu->actions().contains(m_newFromTemplate))
        m_window.templatesController()->templates().reload();
    const MenuSelection selection = MenuSelection::of(m_window.selectedObjects());
    // Goes through the commands of all menus, not just the one opening. An empty title means that
    // the entry keeps its present text.
    for (const auto& [command, item] : m_commands) {
        if (const QString title = selection.title(command); !title.isEmpty())
            item->setText(title);
    }
    // The reason is empty when Final Cut can be used, and the action then falls back to its own
    // text as the tooltip.
    const QString unavailable = FinalCutOpener::unavailableReason();
    for (QAction* item : { m_open, m_openAlone })
        item->setToolTip(unavailable);
    // Comes last, after the templates and titles have been brought up to date.
    m_status.validateMenu(menu);
}

// Ctrl+O goes to the preferred way of opening and Ctrl+Alt+O to the other: with the preference on,
// m_openAlone gets Ctrl+O. Both are set each time, because two actions left with the same shortcut
// would be ambiguous and neither would run.
void AppMenus::applyOpenShortcuts()
{
    const QKeySequence plain(Qt::CTRL | Qt::Key_O);
    const QKeySequence alternative(Qt::CTRL | Qt::ALT | Qt::Key_O);
    const bool alone = m_window.preferences().openAloneByDefault();
    m_open->setShortcut(alone ? alternative : plain);
    m_openAlone->setShortcut(alone ? plain : alternative);
}

} // namespace qy
