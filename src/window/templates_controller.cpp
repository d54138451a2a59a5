/*
 * Connects the stored templates to the window: a library is saved as a template through a name
 * sheet, and a new library is made from a template through a destination dialog and a progress
 * sheet. The work itself is done by LibraryTemplates, whose signals come back here to refresh the
 * outline, show alerts, set the progress total and rebuild the menus. Both menus are filled by the
 * same code whenever the names change, and they and the button are usable only while there are
 * templates.
 */
#include "window/templates_controller.h"

#include "foundation/block_alert.h"
#include "model/library_instance.h"
#include "ui/library_outline_view.h"
#include "ui/named_images.h"
#include "window/cleaning_controller.h"
#include "window/file_operations_controller.h"
#include "window/library_window_controller.h"
#include "window/outline_model.h"
#include "window/progress_sheet.h"
#include "window/recent_libraries.h"
#include "window/save_library_dialog.h"
#include "window/template_sheet.h"

#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QStatusBar>
#include <QToolButton>

namespace qy {

namespace {

// This text is also how the progress handler recognises its own sheet, so both places must take it
// from here.
QString copyingTemplateText()
{
    return TemplatesController::tr("Copying template...");
}

// A menu title shows "&" itself rather than as a shortcut mark.
QString menuTitle(const QString& text)
{
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

// The templates are made before the sheet, which takes a reference to them; that order comes from
// the members' order in the class. The menus are filled last, when the button and the connections
// exist.
TemplatesController::TemplatesController(LibraryWindowController& window, const QString& templatesFolder)
    : QObject(&window), m_window(window), m_templates(std::make_unique<LibraryTemplates>(templatesFolder, window.fileOperations())),
      m_sheet(new TemplateSheet(*m_templates, &window)),
      m_applicationMenu(new QMenu(tr("New Library from Template"), &window)), m_windowMenu(new QMenu(&window)),
      m_button(new QToolButton)
{
    m_applicationMenu->setObjectName(QStringLiteral("modelsMenu"));
    m_windowMenu->setObjectName(QStringLiteral("interfaceModelsMenu"));

    m_button->setObjectName(QStringLiteral("createNewLibraryButton"));
    m_button->setIcon(QIcon::fromTheme(QStringLiteral("document-new"), namedImage(QStringLiteral("library"))));
    m_button->setText(tr("New Library"));
    m_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_button->setAutoRaise(true);
    m_button->setAccessibleName(tr("New Library"));
    window.statusBar()->insertWidget(0, m_button);
    connect(m_button, &QToolButton::clicked, this, &TemplatesController::showTemplatesMenu);

    // Only a weak pointer is held while the sheet is open, so a library that has gone in the
    // meantime is not saved.
    connect(m_sheet, &TemplateSheet::createRequested, this, [this](const QString& name) {
        const auto library = m_sheetLibrary.lock();
        if (!library)
            return;
        // The library is only read: its row keeps its ticks, its place in
        // the selection and its events shown (nothing is cleaned from it
        // until the copy is done).
        m_templates->saveAsTemplate(library, name);
        m_window.cleaningController()->libraryCheckboxChanged();
        m_window.refreshViewForSource(false, true, true);
    });
    connect(m_templates.get(), &LibraryTemplates::namesChanged, this, &TemplatesController::rebuildMenus);
    connect(m_templates.get(), &LibraryTemplates::copyProgress, this, [this](qint64, qint64 total) {
        // The template's size is known once its copy starts.
        ProgressSheet* sheet = m_window.fileOperationsController()->progressSheet();
        // The sheet may belong to another operation, so it must be visible and carry the copying
        // text. A maximum of 0 means that it was begun without a known size; once it has been
        // begun again with a total above 0, later reports leave it alone.
        if (sheet && sheet->isVisible() && sheet->textField()->text() == copyingTemplateText()
            && sheet->indicator()->maximum() == 0 && total > 0)
            sheet->begin(copyingTemplateText(), total);
    });
    connect(m_templates.get(), &LibraryTemplates::templateSaved, this,
            [this](const QString& name, const std::shared_ptr<LibraryInstance>&, const QStringList& problems) {
                templateSaved(name, problems);
            });
    connect(m_templates.get(), &LibraryTemplates::refused, this, [this](const QString& title, const QString& message) {
        m_window.refreshViewForSource(false, true, true);
        showSheetModalForWindow(&m_window, title, message, AlertStyle::Informational, false, {}, {}, {}, {});
    });
    // A failed copy only refreshes the outline here, with no alert from this handler.
    connect(m_templates.get(), &LibraryTemplates::copyFailed, this,
            [this] { m_window.refreshViewForSource(false, true, true); });
    rebuildMenus();
}

TemplatesController::~TemplatesController() = default;

// A library with an operation in progress is passed over silently. The templates are reloaded
// before the sheet opens, so that the name is checked against those there now.
void TemplatesController::createTemplateFromLibrary(const std::shared_ptr<LibraryInstance>& library)
{
    if (!library || !library->operationInProgress().isEmpty())
        return;
    m_templates->reload();
    m_sheetLibrary = library;
    m_sheet->begin(library->totalSize());
}

void TemplatesController::createTemplateFromSelectedLibrary()
{
    std::shared_ptr<LibraryInstance> library;
    int libraries = 0;
    // Only libraries are counted and other selected objects are ignored: one library and three
    // events give 1 and go ahead, while two libraries give 2 and nothing happens.
    for (const OutlineModel::Object& object : m_window.selectedObjects()) {
        if (const auto* root = std::get_if<std::shared_ptr<RootItem>>(&object)) {
            if (auto candidate = std::dynamic_pointer_cast<LibraryInstance>(*root)) {
                library = std::move(candidate);
                ++libraries;
            }
        }
    }
    if (libraries == 1)
        createTemplateFromLibrary(library);
}

void TemplatesController::newLibraryFromTemplate(const QString& name)
{
    // A destination dialog still open is closed first, so its choice can no longer start a copy
    // for the earlier template. The pointer clears itself when the dialog is deleted on closing.
    if (m_destinationDialog)
        m_destinationDialog->close();
    const QString source = m_templates->pathForName(name);
    auto* dialog = new SaveLibraryDialog(tr("Create Library"), name, m_window.fileOperationsController()->saveFolderFor(source), &m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_destinationDialog = dialog;
    connect(dialog, &SaveLibraryDialog::chosen, this,
            [this, name](const QString& path) { newLibraryFromTemplateAt(name, path); });
    dialog->open();
}

void TemplatesController::newLibraryFromTemplateAt(const QString& name, const QString& path)
{
    // The total is still unknown, hence 0. The sheet is begun before the copy so that the first
    // progress report finds it; if createLibrary returns false, it is closed again here.
    ProgressSheet* sheet = m_window.fileOperationsController()->beginProgressSheet(copyingTemplateText(), 0);
    if (!m_templates->createLibrary(name, path))
        sheet->done(QDialog::Rejected);
}

void TemplatesController::deleteTemplate(const QString& name)
{
    showSheetModalForWindow(&m_window, tr("Delete Template?"),
                            tr("Are you sure that you wish to delete template '%1'").arg(name), AlertStyle::Warning,
                            false, tr("Cancel"), { tr("Delete") },
                            [this, name](int button, bool) {
                                // Any answer other than button 0 leaves the template in place.
                                if (button == 0)
                                    m_templates->deleteTemplate(name);
                            },
                            {});
}

void TemplatesController::showTemplatesMenu()
{
    // The button sits in the status bar, so the menu opens upwards, with its lower edge at the
    // button's top. A button at y 900 and a menu 120 high put the menu's top at 780.
    m_windowMenu->popup(m_button->mapToGlobal(QPoint(0, 0)) - QPoint(0, m_windowMenu->sizeHint().height()));
}

void TemplatesController::rebuildMenus()
{
    // The menus list the templates; the desktop's recent files start again
    // without the libraries Quillory was given.
    m_window.recentLibraries()->forgetAll();
    fillMenu(m_applicationMenu);
    fillMenu(m_windowMenu);
    // With no templates the submenu and the button are greyed, and the tool tip tells how to make
    // a first one. The signal is emitted on every rebuild, even when the answer is the same as
    // before.
    const bool any = !m_templates->names().isEmpty();
    m_applicationMenu->menuAction()->setEnabled(any);
    m_button->setEnabled(any);
    m_button->setToolTip(any ? tr("Create a new Final Cut Pro library.")
                             : tr("Create a new Final Cut Pro library from a template: save a library as a template "
                                  "first, with “Create Template From Library...” in its row's menu."));
    emit templatesAvailable(any);
}

void TemplatesController::fillMenu(QMenu* menu)
{
    menu->clear();
    for (const QString& name : m_templates->names()) {
        // Only the title has its "&" doubled; the actions keep the plain name. A template "R&D"
        // gets the title "R&&D", is shown as "R&D" and is looked up as "R&D".
        QMenu* entry = menu->addMenu(menuTitle(name));
        entry->addAction(tr("New Library from this Template..."), this, [this, name] { newLibraryFromTemplate(name); });
        entry->addSeparator();
        entry->addAction(tr("Delete Template"), this, [this, name] { deleteTemplate(name); });
    }
}

// Problems don't turn this into a failure: the template counts as created, and they follow the
// message after an empty line, one to a line.
void TemplatesController::templateSaved(const QString&, const QStringList& problems)
{
    m_window.refreshViewForSource(false, true, true);
    QString text = tr("You may create a new library using this template via the File menu.");
    if (!problems.isEmpty())
        text += QStringLiteral("\n\n") + problems.join(QLatin1Char('\n'));
    showSheetModalForWindow(&m_window, tr("Created Template"), text, AlertStyle::Informational, false, {}, {}, {}, {});
}

} // namespace qy
