#pragma once

#include "app/menu_item_status.h"
#include "app/menu_selection.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>

class QAction;
class QMenuBar;

namespace qy {

class LibraryWindowController;
class PreferencesWindow;
class QuitSequence;

namespace platform {
class Updater;
}

// The menu bar of the main window, laid out as Linux desktops do (File,
// Edit, View, Help): adding libraries and folders, opening libraries in Final
// Cut Pro, refresh, export, quit; finding, tidying the list, preferences;
// expanding and collapsing the selected libraries; the web pages, update
// checks and About. The commands that act on the selection are enabled as
// the main window's selection allows, and the ones about libraries are
// worded in the singular or the plural as their menu opens.
class AppMenus : public QObject {
    Q_OBJECT
public:
    static inline const QString WebSite = QStringLiteral("https://quillory.app");

    AppMenus(LibraryWindowController& window, platform::Updater& updater);

    QAction* refreshAction() const { return m_refresh; }
    QAction* preferencesAction() const { return m_preferences; }
    QAction* aboutAction() const { return m_about; }
    QAction* checkForUpdatesAction() const { return m_checkForUpdates; }
    QAction* openAction() const { return m_open; }
    QAction* openAloneAction() const { return m_openAlone; }
    QAction* addLibrariesAction() const { return m_addLibraries; }
    QAction* findAction() const { return m_find; }
    QAction* previewAction() const { return m_preview; }
    QAction* quitAction() const { return m_quit; }
    // The item of the templates submenu.
    QAction* newFromTemplateAction() const { return m_newFromTemplate; }
    // What Quit (and anything else that quits) goes through.
    QuitSequence* quitSequence() const { return m_quitSequence; }
    // The action of a command that follows the selection (null when not in the menus).
    QAction* action(MenuCommand command) const;
    const MenuItemStatus& itemStatus() const { return m_status; }
    PreferencesWindow* preferencesWindow();

private:
    void buildFileMenu(QMenu* file);
    void buildEditMenu(QMenu* edit);
    void addCommand(QMenu* menu, MenuCommand command, const QString& text, const QKeySequence& shortcut,
        std::function<void()> run);
    // Records what the selection now allows each command.
    void recordSelection(const MenuSelection& selection);
    // As a menu opens: titles for the number of selected libraries, the
    // recorded states.
    void validateMenu(QMenu* menu);
    // The default way of opening gets the plain shortcut, the other one Alt.
    void applyOpenShortcuts();

    LibraryWindowController& m_window;
    platform::Updater& m_updater;
    QAction* m_refresh = nullptr;
    QAction* m_preferences = nullptr;
    QAction* m_about = nullptr;
    QAction* m_checkForUpdates = nullptr;
    QAction* m_open = nullptr;
    QAction* m_openAlone = nullptr;
    QAction* m_addLibraries = nullptr;
    QAction* m_find = nullptr;
    QAction* m_preview = nullptr;
    QAction* m_quit = nullptr;
    QAction* m_newFromTemplate = nullptr;
    QuitSequence* m_quitSequence = nullptr;
    std::map<MenuCommand, QAction*> m_commands;
    MenuItemStatus m_status;
    QPointer<PreferencesWindow> m_preferencesWindow;
    bool m_checkAskedByUser = false;
};

} // namespace qy
