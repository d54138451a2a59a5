#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

class QAction;
class QMenuBar;

namespace qy {

class LibraryInstance;
class LibraryWindowController;
class PreferencesWindow;

namespace platform {
class Updater;
}

// The menu bar of the main window, laid out as Linux desktops do (File,
// Edit, View, Help): refresh, quit, preferences, expanding and collapsing the
// libraries, the web pages, update checks and About.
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
    PreferencesWindow* preferencesWindow();

private:
    // The selected libraries that can be opened now.
    std::vector<std::shared_ptr<LibraryInstance>> selectedLibraries() const;
    // Titles in the singular or plural, enabled when something can be opened.
    void updateOpenActions();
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
    QPointer<PreferencesWindow> m_preferencesWindow;
    bool m_checkAskedByUser = false;
};

} // namespace qy
