#pragma once

#include <QObject>
#include <QPointer>

class QAction;
class QMenuBar;

namespace qy {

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
    PreferencesWindow* preferencesWindow();

private:
    LibraryWindowController& m_window;
    platform::Updater& m_updater;
    QAction* m_refresh = nullptr;
    QAction* m_preferences = nullptr;
    QAction* m_about = nullptr;
    QAction* m_checkForUpdates = nullptr;
    QPointer<PreferencesWindow> m_preferencesWindow;
    bool m_checkAskedByUser = false;
};

} // namespace qy
