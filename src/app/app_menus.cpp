#include "app/app_menus.h"

#include "app/about_window.h"
#include "app/preference_panes.h"
#include "app/preferences_window.h"
#include "platform/updater.h"
#include "ui/library_outline_view.h"
#include "model/library_instance.h"
#include "window/final_cut_opener.h"
#include "window/item_kinds.h"
#include "window/library_window_controller.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <algorithm>

namespace qy {

AppMenus::AppMenus(LibraryWindowController& window, platform::Updater& updater)
    : QObject(&window), m_window(window), m_updater(updater)
{
    QMenuBar* bar = window.menuBar();
    QMenu* file = bar->addMenu(tr("&File"));
    m_open = file->addAction(tr("Open Selected Libraries in Final Cut Pro"), this,
        [this] { m_window.finalCutOpener().openLibraries(selectedLibraries()); });
    m_openAlone = file->addAction(tr("Open Selected Libraries Alone in Final Cut Pro"), this,
        [this] { m_window.finalCutOpener().openLibrariesAlone(selectedLibraries()); });
    connect(file, &QMenu::aboutToShow, this, &AppMenus::updateOpenActions);
    applyOpenShortcuts();
    m_window.preferences().observe(Preferences::OpenAloneByDefault, this, [this] { applyOpenShortcuts(); });
    file->addSeparator();
    m_refresh = file->addAction(tr("Refresh"), QKeySequence::Refresh, &window, &LibraryWindowController::refresh);
    file->addAction(tr("Export List to CSV\u2026"), QKeySequence(Qt::CTRL | Qt::Key_E), &window,
        &LibraryWindowController::exportCSV);
    file->addSeparator();
    file->addAction(tr("Quit"), QKeySequence::Quit, qApp, &QApplication::quit);

    QMenu* edit = bar->addMenu(tr("&Edit"));
    m_preferences = edit->addAction(tr("Preferences\u2026"), QKeySequence::Preferences, this, [this] {
        PreferencesWindow* preferences = preferencesWindow();
        preferences->show();
        preferences->raise();
        preferences->activateWindow();
    });
    if (m_preferences->shortcut().isEmpty())
        m_preferences->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));

    QMenu* view = bar->addMenu(tr("&View"));
    view->addAction(tr("Expand All Libraries"), &window, [&window] { window.outlineView()->expandAll(); });
    view->addAction(tr("Collapse All Libraries"), &window, [&window] { window.outlineView()->collapseAll(); });

    QMenu* help = bar->addMenu(tr("&Help"));
    help->addAction(tr("Video Tutorial"), this,
        [] { QDesktopServices::openUrl(QUrl(WebSite + QStringLiteral("/quillory/minitutorial/"))); });
    help->addAction(tr("Send a Comment\u2026"), this,
        [] { QDesktopServices::openUrl(QUrl(WebSite + QStringLiteral("/support/"))); });
    help->addSeparator();
    m_checkForUpdates = help->addAction(tr("Check for Updates\u2026"), this, [this] {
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

    connect(&m_updater, &platform::Updater::updateFound, this, [this](const platform::Updater::Release& release) {
        m_checkAskedByUser = false;
        auto* box = new QMessageBox(QMessageBox::Information, tr("A new version of Quillory is available"),
            tr("Quillory %1 is available; you have %2.").arg(release.displayVersion, m_updater.currentVersion()),
            QMessageBox::NoButton, &m_window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton* download = box->addButton(tr("Open the Download Page"), QMessageBox::AcceptRole);
        box->addButton(tr("Later"), QMessageBox::RejectRole);
        connect(download, &QPushButton::clicked, this, [release] { QDesktopServices::openUrl(release.downloadPage); });
        box->open();
    });
    // Only a check the user asked for tells that nothing was found, or failed.
    connect(&m_updater, &platform::Updater::noUpdateFound, this, [this] {
        if (!std::exchange(m_checkAskedByUser, false))
            return;
        auto* box = new QMessageBox(QMessageBox::Information, tr("You're up to date!"),
            tr("Quillory %1 is the newest version available.").arg(m_updater.currentVersion()), QMessageBox::Ok,
            &m_window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
    connect(&m_updater, &platform::Updater::checkFailed, this, [this](const QString& error) {
        if (!std::exchange(m_checkAskedByUser, false))
            return;
        auto* box = new QMessageBox(QMessageBox::Warning, tr("Update Error!"),
            tr("An error occurred while checking for updates: %1").arg(error), QMessageBox::Ok, &m_window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
}

PreferencesWindow* AppMenus::preferencesWindow()
{
    if (!m_preferencesWindow) {
        m_preferencesWindow = new PreferencesWindow(
            { new GeneralPreferencesPane(m_window.preferences()), new SoftwareUpdatesPane(m_updater) },
            tr("Preferences"), &m_window);
        m_preferencesWindow->setWindowFlag(Qt::Window);
    }
    return m_preferencesWindow;
}

std::vector<std::shared_ptr<LibraryInstance>> AppMenus::selectedLibraries() const
{
    std::vector<std::shared_ptr<LibraryInstance>> libraries;
    for (const OutlineModel::Object& object : m_window.selectedObjects()) {
        const auto* root = std::get_if<std::shared_ptr<RootItem>>(&object);
        if (root && *root && ItemKinds::isExactLibrary(**root))
            libraries.push_back(std::static_pointer_cast<LibraryInstance>(*root));
    }
    return libraries;
}

void AppMenus::updateOpenActions()
{
    const auto libraries = selectedLibraries();
    const bool one = libraries.size() == 1;
    m_open->setText(one ? tr("Open Selected Library in Final Cut Pro") : tr("Open Selected Libraries in Final Cut Pro"));
    m_openAlone->setText(
        one ? tr("Open Selected Library Alone in Final Cut Pro") : tr("Open Selected Libraries Alone in Final Cut Pro"));
    const QString unavailable = FinalCutOpener::unavailableReason();
    const bool openable = unavailable.isEmpty()
        && std::any_of(libraries.begin(), libraries.end(), [](const auto& library) { return library->onlineAndClosedState(); });
    for (QAction* action : { m_open, m_openAlone }) {
        action->setEnabled(openable);
        action->setToolTip(unavailable);
    }
}

void AppMenus::applyOpenShortcuts()
{
    const QKeySequence plain(Qt::CTRL | Qt::Key_O);
    const QKeySequence alternative(Qt::CTRL | Qt::ALT | Qt::Key_O);
    const bool alone = m_window.preferences().openAloneByDefault();
    m_open->setShortcut(alone ? alternative : plain);
    m_openAlone->setShortcut(alone ? plain : alternative);
}

} // namespace qy
