#include "window/templates_controller.h"

#include "foundation/block_alert.h"
#include "model/library_instance.h"
#include "platform/dispatch.h"
#include "ui/library_outline_view.h"
#include "ui/named_images.h"
#include "volumes/source_instance.h"
#include "volumes/volume_instance.h"
#include "window/library_window_controller.h"
#include "window/outline_model.h"
#include "window/source_selection_link.h"
#include "window/sources_controller.h"
#include "window/sources_model.h"
#include "window/sources_pane.h"
#include "window/template_sheet.h"

#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QProgressDialog>
#include <QStatusBar>
#include <QToolButton>

namespace qy {

namespace {

constexpr int kSelectNewLibraryDelayMs = 500;

// A menu title shows "&" itself rather than as a shortcut mark.
QString menuTitle(const QString& text)
{
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

TemplatesController::TemplatesController(LibraryWindowController& window, const QString& templatesFolder)
    : QObject(&window), m_window(window), m_templates(std::make_unique<LibraryTemplates>(templatesFolder, window.fileOperations())),
      m_sheet(new TemplateSheet(*m_templates, &window)), m_progress(new QProgressDialog(&window)),
      m_applicationMenu(new QMenu(tr("New Library from Template"), &window)), m_windowMenu(new QMenu(&window)),
      m_button(new QToolButton)
{
    m_applicationMenu->setObjectName(QStringLiteral("modelsMenu"));
    m_windowMenu->setObjectName(QStringLiteral("interfaceModelsMenu"));

    m_progress->setObjectName(QStringLiteral("ProgressPanel"));
    m_progress->setWindowModality(Qt::WindowModal);
    m_progress->setWindowTitle(tr("Copying"));
    m_progress->setLabelText(tr("Copying template..."));
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    m_progress->setMinimumWidth(420);
    m_progress->reset(); // not shown until a copy begins
    connect(m_progress, &QProgressDialog::canceled, m_templates.get(), &LibraryTemplates::cancelNewLibraries);

    m_button->setObjectName(QStringLiteral("createNewLibraryButton"));
    m_button->setIcon(QIcon::fromTheme(QStringLiteral("document-new"), namedImage(QStringLiteral("library"))));
    m_button->setText(tr("New Library"));
    m_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_button->setAutoRaise(true);
    m_button->setAccessibleName(tr("New Library"));
    window.statusBar()->insertWidget(0, m_button);
    connect(m_button, &QToolButton::clicked, this, &TemplatesController::showTemplatesMenu);

    connect(m_sheet, &TemplateSheet::createRequested, this, [this](const QString& name) {
        const auto library = m_sheetLibrary.lock();
        if (!library)
            return;
        // The library's row is closed, left out of the selection and out of
        // any clean while it is copied.
        OutlineModel* model = m_window.outlineModel();
        const QModelIndex row = model->indexOf(static_cast<const RootItem*>(library.get()));
        if (row.isValid()) {
            m_window.outlineView()->collapse(row);
            m_window.outlineView()->selectionModel()->select(row, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        }
        for (GeneratedMediaKind kind : kGeneratedMediaKinds)
            library->setShouldDelete(kind, CleaningChoice(0));
        m_templates->saveAsTemplate(library, name);
        m_window.libraryCheckboxChanged();
        m_window.refreshViewForSource(false, true, true);
    });
    connect(m_templates.get(), &LibraryTemplates::namesChanged, this, &TemplatesController::rebuildMenus);
    connect(m_templates.get(), &LibraryTemplates::copyProgress, this, [this](qint64 copied, qint64 total) {
        if (!m_progress->isVisible())
            return;
        // Sizes in kilobytes keep the bar within an int.
        m_progress->setMaximum(total > 0 ? int(std::max<qint64>(total / 1024, 1)) : 0);
        m_progress->setValue(total > 0 ? int(std::min(copied, total) / 1024) : 0);
    });
    connect(m_templates.get(), &LibraryTemplates::templateSaved, this,
            [this](const QString& name, const std::shared_ptr<LibraryInstance>&, const QStringList& problems) {
                templateSaved(name, problems);
            });
    connect(m_templates.get(), &LibraryTemplates::libraryCreated, this, &TemplatesController::libraryCreated);
    connect(m_templates.get(), &LibraryTemplates::failed, this, &TemplatesController::copyFailed);
    rebuildMenus();
}

TemplatesController::~TemplatesController() = default;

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
    if (m_destinationDialog)
        m_destinationDialog->close();
    auto* dialog = new QFileDialog(&m_window, tr("New Library from “%1”").arg(name), startFolder());
    dialog->setObjectName(QStringLiteral("NewLibraryPanel"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(tr("Final Cut Pro Libraries (*.fcpbundle)"));
    dialog->setDefaultSuffix(LibraryTemplates::BundleExtension);
    dialog->setLabelText(QFileDialog::Accept, tr("Create Library"));
    dialog->selectFile(name + QLatin1Char('.') + LibraryTemplates::BundleExtension);
    dialog->resize(760, 480);
    m_destinationDialog = dialog;
    connect(dialog, &QFileDialog::fileSelected, this,
            [this, name](const QString& path) { newLibraryFromTemplateAt(name, path); });
    dialog->open();
}

void TemplatesController::newLibraryFromTemplateAt(const QString& name, const QString& path)
{
    if (!m_templates->createLibrary(name, path))
        return;
    m_progress->setLabelText(tr("Copying template..."));
    m_progress->setRange(0, 0);
    m_progress->setValue(0);
    m_progress->open();
}

void TemplatesController::deleteTemplate(const QString& name)
{
    showSheetModalForWindow(&m_window, tr("Delete Template?"),
                            tr("Are you sure that you wish to delete template '%1'").arg(name), AlertStyle::Warning,
                            false, tr("Cancel"), { tr("Delete") },
                            [this, name](int button, bool) {
                                if (button == 0)
                                    m_templates->deleteTemplate(name);
                            },
                            {});
}

void TemplatesController::showTemplatesMenu()
{
    m_windowMenu->popup(m_button->mapToGlobal(QPoint(0, 0)) - QPoint(0, m_windowMenu->sizeHint().height()));
}

void TemplatesController::rebuildMenus()
{
    fillMenu(m_applicationMenu);
    fillMenu(m_windowMenu);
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
        QMenu* entry = menu->addMenu(menuTitle(name));
        entry->addAction(tr("New Library from this Template..."), this, [this, name] { newLibraryFromTemplate(name); });
        entry->addSeparator();
        entry->addAction(tr("Delete Template"), this, [this, name] { deleteTemplate(name); });
    }
}

void TemplatesController::templateSaved(const QString&, const QStringList& problems)
{
    m_window.refreshViewForSource(false, true, true);
    QString text = tr("You may create a new library using this template via the File menu.");
    if (!problems.isEmpty())
        text += QStringLiteral("\n\n") + problems.join(QLatin1Char('\n'));
    showSheetModalForWindow(&m_window, tr("Created Template"), text, AlertStyle::Informational, false, {}, {}, {}, {});
}

void TemplatesController::libraryCreated(const QString& path, const QStringList& problems)
{
    m_progress->reset();
    m_progress->hide();
    if (!problems.isEmpty())
        showSheetModalForWindow(&m_window, tr("Library Created"),
                                tr("The new library is in place, but:") + QStringLiteral("\n\n")
                                    + problems.join(QLatin1Char('\n')),
                                AlertStyle::Warning, false, {}, {}, {}, {});
    const std::shared_ptr<RootItem> item = m_window.sourcesController()->addLibrary(path);
    if (!item)
        return;
    platform::onMainAfter(kSelectNewLibraryDelayMs, [window = QPointer<LibraryWindowController>(&m_window), item] {
        if (!window)
            return;
        window->setFilters();
        window->refreshViewForSource(true, true, true);
        window->sourceSelection()->setSelectedObjects({ OutlineModel::Object(item) });
        const QModelIndex row = window->outlineModel()->indexOf(item.get());
        if (row.isValid())
            window->outlineView()->scrollTo(row);
    });
}

void TemplatesController::copyFailed(const QString& title, const QString& message, bool cancelled)
{
    m_window.refreshViewForSource(false, true, true);
    m_progress->reset();
    m_progress->hide();
    if (!cancelled)
        showSheetModalForWindow(&m_window, title, message, AlertStyle::Informational, false, {}, {}, {}, {});
}

QString TemplatesController::startFolder() const
{
    for (const auto& source : m_window.sourcesList()->model()->sources()) {
        const auto volume = source->volume();
        if (source->active() && volume && volume->online())
            return source->path();
    }
    return QDir::homePath();
}

} // namespace qy
