#pragma once

#include "catalogue/library_templates.h"
#include "window/save_library_dialog.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QMenu;
class QToolButton;

namespace qy {

class LibraryInstance;
class LibraryWindowController;
class TemplateSheet;

// The main window's side of library templates: the template sheet, the
// destination of a new library, the alerts, and the two template menus
// kept in step with the templates folder (one for the application's File
// menu, one popped up by the window's new-library button). Each template's
// entry holds "New Library from this Template..." and "Delete Template".
//
// Main thread.
class TemplatesController : public QObject {
    Q_OBJECT
public:
    TemplatesController(LibraryWindowController& window, const QString& templatesFolder);
    ~TemplatesController() override;

    LibraryTemplates& templates() const { return *m_templates; }
    TemplateSheet* templateSheet() const { return m_sheet; }
    // The destination sheet of the last new library, while it is open.
    SaveLibraryDialog* destinationDialog() const { return m_destinationDialog; }
    // The templates submenu for the application's File menu; its own item
    // is enabled exactly when there are templates.
    QMenu* applicationMenu() const { return m_applicationMenu; }
    // The menu the window's new-library button pops up.
    QMenu* windowMenu() const { return m_windowMenu; }
    QToolButton* createLibraryButton() const { return m_button; }

public slots:
    // Asks for a template name for the library, then saves it as one.
    void createTemplateFromLibrary(const std::shared_ptr<qy::LibraryInstance>& library);
    // The same for the one selected library (nothing when not exactly one).
    void createTemplateFromSelectedLibrary();
    // Asks where, then makes a new library from the template.
    void newLibraryFromTemplate(const QString& name);
    // Makes a new library from the template at the path (".fcpbundle" added
    // when missing), with the window's progress sheet; the window adds and
    // selects it, or tells why it failed.
    void newLibraryFromTemplateAt(const QString& name, const QString& path);
    // Asks, then removes the template.
    void deleteTemplate(const QString& name);
    // Pops the window's template menu up at the new-library button.
    void showTemplatesMenu();
    // Rebuilds both menus from the templates there are.
    void rebuildMenus();

signals:
    // Whether there are templates (the templates menu item follows it).
    void templatesAvailable(bool available);

private:
    void fillMenu(QMenu* menu);
    void templateSaved(const QString& name, const QStringList& problems);

    LibraryWindowController& m_window;
    std::unique_ptr<LibraryTemplates> m_templates;
    TemplateSheet* m_sheet = nullptr;
    std::weak_ptr<LibraryInstance> m_sheetLibrary;
    QPointer<SaveLibraryDialog> m_destinationDialog;
    QMenu* m_applicationMenu = nullptr;
    QMenu* m_windowMenu = nullptr;
    QToolButton* m_button = nullptr;
};

} // namespace qy
