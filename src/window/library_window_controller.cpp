/*
 * Builds the main window and keeps its outline in step with the catalogue. Model notifications
 * either mark single rows, refreshed in short slices, or ask for a rebuild, gathered by timers so
 * that many changes cost one. A rebuild regroups the items in the display pipeline, and setFilters
 * then fills the model, the count and the footer from m_displayed. Start-up runs begin, the load
 * of the catalogue and then goOn, which starts the observers and timers; buildWindow has to come
 * before all of it. Slow work goes to background threads, and its results return through guarded
 * pointers.
 */
#include "window/library_window_controller.h"

#include "catalogue/catalogue.h"
#include "catalogue/final_cut_opener.h"
#include "catalogue/item_kinds.h"
#include "catalogue/library_file_operations.h"
#include "foundation/block_alert.h"
#include "logging/log.h"
#include "model/external_media_group_instance.h"
#include "model/library_instance.h"
#include "model/media_link_info.h"
#include "model/model_notifications.h"
#include "model/placeholder_instance.h"
#include "model/project_instance.h"
#include "model/search_condition.h"
#include "platform/app_paths.h"
#include "platform/dispatch.h"
#include "platform/file_manager.h"
#include "platform/operation_queue.h"
#include "platform/path_bytes.h"
#include "ui/clean_all_bar.h"
#include "ui/desktop_failure.h"
#include "ui/external_media_problems.h"
#include "ui/file_list_sheet.h"
#include "ui/library_outline_view.h"
#include "ui/preview_list.h"
#include "ui/preview_panel.h"
#include "ui/search_field.h"
#include "ui/spinning_progress_view.h"
#include "ui/title_view.h"
#include "volumes/source_instance.h"
#include "volumes/volume_identity.h"
#include "volumes/volume_instance.h"
#include "window/cleaning_controller.h"
#include "window/csv_exports.h"
#include "window/exports_popup.h"
#include "window/file_drop_target.h"
#include "window/file_operations_controller.h"
#include "window/item_search.h"
#include "window/legacy_scan.h"
#include "window/open_alone_sheet.h"
#include "window/outline_columns_controller.h"
#include "window/outline_menu.h"
#include "window/outline_model.h"
#include "window/outline_popups.h"
#include "window/recent_libraries.h"
#include "window/row_grouping.h"
#include "window/sources_controller.h"
#include "window/sources_model.h"
#include "window/sources_pane.h"
#include "window/sources_pane_controller.h"
#include "window/templates_controller.h"
#include "window/welcome_sheet.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace qy {

namespace {

using Button = DisplayFilters::Button;

// Row changes are gathered for 50 ms and then refreshed for about 8 ms at a time, so a scan that
// reports thousands of items does not hold up typing or scrolling.
constexpr int kRowFlushDelayMs = 50;
constexpr int kRowFlushSliceMs = 8;

// The texts are plain literals that are only marked for translation; they are looked up when the
// buttons are built, once a translator can be installed.
struct FilterButtonText {
    Button button;
    const char* text;
    const char* tooltip;
    const char* onImage;
    const char* offImage;
};

// In the order the toolbar shows them: the status group, then the type group.
constexpr FilterButtonText kFilterButtons[] = {
    { Button::Online, QT_TRANSLATE_NOOP("LibraryWindowController", "Online"),
        QT_TRANSLATE_NOOP("LibraryWindowController", "Show online items\n(Alt-click to isolate)"),
        "bt-presents-on", "bt-presents-off" },
    { Button::Offline, QT_TRANSLATE_NOOP("LibraryWindowController", "Offline"),
        QT_TRANSLATE_NOOP("LibraryWindowController", "Show offline items\n(Alt-click to isolate)"),
        "bt-disconnected-on", "bt-disconnected-off" },
    { Button::Missing, QT_TRANSLATE_NOOP("LibraryWindowController", "Missing"),
        QT_TRANSLATE_NOOP("LibraryWindowController", "Show missing items\n(Alt-click to isolate)"),
        "bt-introuvable-on", "bt-introuvable-off" },
    { Button::Open, QT_TRANSLATE_NOOP("LibraryWindowController", "Open"),
        QT_TRANSLATE_NOOP("LibraryWindowController",
            "Show only libraries that are currently open in FCPX\n(Alt-click to isolate)"),
        "bt-open-on", "bt-open-off" },
    { Button::Problem, QT_TRANSLATE_NOOP("LibraryWindowController", "Alerts"),
        QT_TRANSLATE_NOOP("LibraryWindowController", "Show only libraries that have alerts\n(Alt-click to isolate)"),
        "bt-alert-on", "bt-alert-off" },
    { Button::Libraries, QT_TRANSLATE_NOOP("LibraryWindowController", "Libraries"),
        QT_TRANSLATE_NOOP("LibraryWindowController", "Show other library items\n(Alt-click to isolate)"),
        "bt-biblio-on", "bt-biblio-off" },
    { Button::Caches, QT_TRANSLATE_NOOP("LibraryWindowController", "Caches"),
        QT_TRANSLATE_NOOP("LibraryWindowController", "Show cache items\n(Alt-click to isolate)"),
        "bt-cache-on", "bt-cache-off" },
    { Button::MediaFolders, QT_TRANSLATE_NOOP("LibraryWindowController", "Media folders"),
        QT_TRANSLATE_NOOP("LibraryWindowController", "Show external media folders\n(Alt-click to isolate)"),
        "bt-medias-on", "bt-medias-off" },
    { Button::ExternalMedia, QT_TRANSLATE_NOOP("LibraryWindowController", "External media"),
        QT_TRANSLATE_NOOP("LibraryWindowController", "Show external media items\n(Alt-click to isolate)"),
        "bt-files-on", "bt-files-off" },
};

// The context has to be the one named in the marks of the table above, or the lookup falls back to
// the English text.
QString translated(const char* text)
{
    return QCoreApplication::translate("LibraryWindowController", text);
}

} // namespace

LibraryWindowController::LibraryWindowController(
    std::shared_ptr<Catalogue> catalogue, Preferences preferences, QWidget* parent)
    : QMainWindow(parent)
    , m_catalogue(std::move(catalogue))
    , m_preferences(preferences)
{
    // First, because the lines below use what it makes: the connection to m_sourcesController
    // needs that object, and the controllers built here are given this window.
    buildWindow();
    m_recentLibraries = new RecentLibraries(platform::RecentDocuments::defaultPath(), this);
    connect(m_sourcesController, &SourcesController::libraryAdded, m_recentLibraries, &RecentLibraries::record);
    m_fileOperations = new FileOperationsController(*this);
    m_templates = new TemplatesController(*this, platform::modelsFolder());
    m_csvExports = new CSVExports(*this);

    m_rebuildTimer = new QTimer(this);
    m_rebuildTimer->setSingleShot(true);
    connect(m_rebuildTimer, &QTimer::timeout, this, [this] { groupThenRebuild(); });
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setSingleShot(true);
    connect(m_refreshTimer, &QTimer::timeout, this, [this] {
        // Both wishes are taken out before the call, because an immediate refresh clears them.
        // Libraries are passed as false so that it does not rebuild on the main thread: with both
        // pending, the sources are refreshed here and the outline follows from groupThenRebuild.
        const bool libraries = std::exchange(m_pendingLibraries, false);
        refreshViewForSource(std::exchange(m_pendingSources, false), false, true);
        // Asked for by the catalogue's changes, not by the user: grouped off
        // the main thread first.
        if (libraries) {
            // A rebuild already waiting is covered by the one started on the next line.
            m_rebuildTimer->stop();
            groupThenRebuild();
        }
    });
    m_progressTimer = new QTimer(this);
    connect(m_progressTimer, &QTimer::timeout, this, [this] { pollProgress(); });
    m_rowFlushTimer = new QTimer(this);
    m_rowFlushTimer->setSingleShot(true);
    connect(m_rowFlushTimer, &QTimer::timeout, this, [this] { flushChangedRows(); });
    m_periodicRefresh = new QTimer(this);
    connect(m_periodicRefresh, &QTimer::timeout, this, [this] { refresh(); });
    m_unwatchedRota = std::make_unique<UnwatchedRota>();
}

LibraryWindowController::~LibraryWindowController()
{
    // The catalogue is shared and can outlive the window, and its changed handler captures the
    // window, so the handler is emptied here together with the observers.
    for (const auto& token : m_observers)
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    m_catalogue->setFilter({});
    m_catalogue->setChangedHandler({});
}

void LibraryWindowController::buildWindow()
{
    setWindowTitle(QStringLiteral("Quillory"));
    setMinimumSize(1200, 200);
    setObjectName(QStringLiteral("QYLibraryWindowController"));
    // The window's background is lighter while the application is active.
    const auto shade = [this](Qt::ApplicationState state) {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, state == Qt::ApplicationActive ? QColor(55, 55, 55) : QColor(32, 32, 32));
        setPalette(palette);
    };
    // Called once by hand because the signal below tells only of later changes.
    shade(Qt::ApplicationActive);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, shade);

    auto* titleView = new TitleView;
    titleView->setObjectName(QStringLiteral("toolbar"));
    addToolBar(titleView);
    m_toolbar = titleView;
    QList<QAbstractButton*> statusButtons, typeButtons;
    for (const auto& entry : kFilterButtons) {
        QToolButton* button = makeFilterButton(entry.button, translated(entry.text), translated(entry.tooltip));
        TitleView::styleFilterButton(button, QLatin1String(entry.onImage), QLatin1String(entry.offImage));
        (DisplayFilters::isStatusButton(entry.button) ? statusButtons : typeButtons).append(button);
    }
    QWidget* statusGroup = TitleView::buttonGroup(statusButtons);
    statusGroup->setObjectName(QStringLiteral("StatusFilters"));
    QWidget* typeGroup = TitleView::buttonGroup(typeButtons);
    typeGroup->setObjectName(QStringLiteral("ItemFilters"));
    m_searchField = new SearchField;
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setFixedWidth(m_searchField->sizeHint().width());
    titleView->arrange({}, { statusGroup, typeGroup }, { m_searchField });
    // The search's hooks use the outline, the model and the cleaning controller, none of which
    // exist yet. That works because the hooks run when a search ends, and searches begin only
    // after begin has attached the field.
    buildSearch();

    auto* central = new QWidget;
    auto* columns = new QHBoxLayout(central);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    m_sourcesPane = new QWidget;
    m_sourcesPane->setObjectName(QStringLiteral("sourcesPane"));
    m_sourcesPane->setLayout(new QVBoxLayout);
    m_sourcesPane->layout()->setContentsMargins(0, 0, 0, 0);
    columns->addWidget(m_sourcesPane);

    m_model = new OutlineModel(this);
    m_outline = new LibraryOutlineView;
    m_outline->setObjectName(QStringLiteral("librariesOutlineView"));
    m_outline->setModel(m_model);
    m_outline->setAccessibleName(tr("Libraries"));
    m_columns = new OutlineColumnsController(
        m_outline, m_preferences, [this](const QString& key, bool ascending) { sortByKey(key, ascending); },
        [this] {
            // Takes the root items of each volume whether or not the filters let them through,
            // unlike the candidates of the search.
            std::vector<std::shared_ptr<RootItem>> items;
            for (const auto& volume : m_catalogue->volumes()) {
                const auto roots = volume->rootItems();
                items.insert(items.end(), roots.begin(), roots.end());
            }
            return items;
        },
        this);
    connect(this, &LibraryWindowController::maxActiveLibrarySizeChanged, m_outline,
        [this](quint64 size) { m_outline->setBiggestSize(size); });
    // A library being copied or moved never becomes part of the selection.
    // One whose copy can be cancelled cannot be opened either: its
    // disclosure shows the cancel button instead, and asking to open the row
    // cancels the copy.
    const auto libraryAt = [this](const QModelIndex& index) -> std::shared_ptr<LibraryInstance> {
        // Caches can be library instances too. They come back as null here, and both guards below
        // let a null through, so the restrictions apply to real libraries only.
        auto library = std::dynamic_pointer_cast<LibraryInstance>(m_model->rootItemAt(index));
        return library && !ItemKinds::isCache(*library) ? library : nullptr;
    };
    m_outline->setSelectionGuard([libraryAt](const QModelIndex& index) {
        const auto library = libraryAt(index);
        return !library || !LibraryFileOperations::isCopiedOrMoved(*library);
    });
    m_outline->setExpansionGuard([this, libraryAt](const QModelIndex& index) {
        const auto library = libraryAt(index);
        if (!library || !library->operationCanBeCancelled())
            return true;
        fileOperations().cancelCopyOf(*library);
        return false;
    });
    // The catalogue keeps which rows are open.
    connect(m_outline, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        m_model->setExpanded(index, true);
        m_catalogue->saveLibraries();
    });
    connect(m_outline, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        m_model->setExpanded(index, false);
        m_catalogue->saveLibraries();
    });
    // The Alt key is read at the moment of the double click; it turns the open-alone preference
    // round in doubleClickLibrary.
    connect(m_outline, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        doubleClickLibrary(index, QGuiApplication::keyboardModifiers().testFlag(Qt::AltModifier));
    });
    m_cleanAllBar = new CleanAllBar;
    auto* outlineColumn = new QVBoxLayout;
    outlineColumn->setContentsMargins(0, 0, 0, 0);
    outlineColumn->setSpacing(0);
    outlineColumn->addWidget(m_outline, 1);
    outlineColumn->addWidget(m_cleanAllBar);
    columns->addLayout(outlineColumn, 1);
    setCentralWidget(central);
    // The popups and the cleaning controller work on the outline, the model and the bar below it,
    // so they are made once those exist.
    buildRowPopups(central);
    m_cleaning = new CleaningController(*this);
    connect(m_outline, &LibraryOutlineView::menuRequested, this, &LibraryWindowController::showOutlineMenu);
    // Alt and a digit on a row whose box cannot be ticked: a beep, not silence.
    connect(m_outline, &LibraryOutlineView::boxUnavailable, this, [] { QApplication::beep(); });

    // The count and the spinner take turns in the status bar. The spinner has it first, and
    // pollProgress swaps them whenever the disk queues turn busy or idle.
    m_countField = new QLabel;
    m_countField->setObjectName(QStringLiteral("libraryCountField"));
    m_progressIndicator = new SpinningProgressView;
    m_progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    m_progressIndicator->setFixedSize(16, 16);
    m_progressIndicator->setAccessibleName(tr("Working"));
    m_progressIndicator->startProgressAnimation(); // busy until the first poll finds the queues idle
    statusBar()->setSizeGripEnabled(false);
    statusBar()->addWidget(m_countField);
    statusBar()->addWidget(m_progressIndicator);
    m_countField->hide();
    // Made ahead of the pane and the drop target: the drop target is handed this controller, and
    // the pane's controller can reach it through the window.
    m_sourcesController = new SourcesController(m_catalogue, this);
    m_sourcesPaneController = new SourcesPaneController(*this, m_sourcesPane);
    m_fileDrops = new FileDropTarget(central, m_sourcesController);
}

void LibraryWindowController::buildRowPopups(QWidget* host)
{
    // Tells the popups which library, event or project a row stands for. Other rows, among them
    // root items that are not libraries, fall through to an empty RowItem.
    const auto resolver = [this](const QModelIndex& index) {
        const OutlineModel::Object object = m_model->objectAt(index);
        if (const auto* item = std::get_if<std::shared_ptr<RootItem>>(&object)) {
            if (auto library = std::dynamic_pointer_cast<LibraryInstance>(*item))
                return RowItem::of(library);
        } else if (const auto* event = std::get_if<std::shared_ptr<EventInstance>>(&object)) {
            return RowItem::of(*event);
        } else if (const auto* project = std::get_if<std::shared_ptr<ProjectInstance>>(&object)) {
            return RowItem::of(*project);
        }
        return RowItem();
    };
    m_popups = new OutlinePopups(m_outline, host, resolver);
    RowPopups& popups = m_popups->popups();
    m_previews = new PreviewList(this);
    m_previewPanel = std::make_unique<PreviewPanel>(m_previews);
    // Shares the resolver and the popups with the outline's own, and saves the catalogue through
    // the callback when something is changed in it.
    auto* exports = new ExportsPopup(m_outline, host, popups, resolver, [this] { m_catalogue->saveLibraries(); });
    exports->setPreviews(m_previews);
    connect(&popups, &RowPopups::openProposed, this, [this](std::shared_ptr<LibraryInstance> library) {
        ExternalMediaProblemsView::proposeOpen(this, library);
    });
    connect(&popups, &RowPopups::fileListRequested, this, [this](std::shared_ptr<const MediaLinkInfo> list) {
        if (list)
            showFileList(*list);
    });
    connect(m_outline, &LibraryOutlineView::linkClicked, this, &LibraryWindowController::outlineLinkClicked);
    connect(&popups, &RowPopups::helpRequested, this, [](const QUrl& page) { QDesktopServices::openUrl(page); });
    // The refresh is immediate, so the marks of the tested libraries are in the outline before the
    // summary alert is built.
    m_legacyScan = new LegacyScan(this, [this] { refreshViewForSource(false, true, true); });
    // A rescan asked for from a popup goes the same way as one from the menu, so it joins a batch
    // that is already running.
    connect(&popups, &RowPopups::legacyRescanRequested, this, [this](std::shared_ptr<LibraryInstance> library) {
        runLegacyScanOnLibraries({ library });
    });
}

RowPopups& LibraryWindowController::rowPopups() const
{
    return m_popups->popups();
}

void LibraryWindowController::showFileList(const MediaLinkInfo& link)
{
    // The sheet is given the text of the shared search condition, the same one the outline is
    // filtered by. No sheet means there is nothing to connect.
    FileListSheet* sheet = FileListSheet::display(this, link, SearchCondition::sharedSearchCondition().text());
    if (!sheet)
        return;
    sheet->setPreviews(m_previews);
    // Unique, so a sheet that is handed back a second time does not send each request twice.
    connect(sheet, &FileListSheet::copyMediaRequested, this, &LibraryWindowController::copyMediaRequested,
        Qt::UniqueConnection);
}

void LibraryWindowController::outlineLinkClicked(const QModelIndex& index, int run)
{
    // An unknown row, an index outside the runs of its text and a run without a link are ignored.
    const RowState* row = m_model->rowState(index);
    if (!row || run < 0 || size_t(run) >= row->infoText.runs.size() || !row->infoText.runs[size_t(run)].link)
        return;
    // A copy, because the fields changed below belong to this one display and the row's own state
    // has to stay as it is.
    MediaLinkInfo link = *row->infoText.runs[size_t(run)].link;
    const auto item = m_model->rootItemAt(index);
    if (item && ItemKinds::isExactExternalMediaGroup(*item)) {
        // An external-media row lists the files of its references only, never to be copied.
        link.filenames.clear();
        link.allowCopy = false;
    }
    showFileList(link);
}

void LibraryWindowController::togglePreview()
{
    m_previews->togglePanel();
}

void LibraryWindowController::runLegacyScan()
{
    runLegacyScanOnLibraries(librariesFromSelection());
}

void LibraryWindowController::runLegacyScanOnLibraries(const std::vector<std::shared_ptr<LibraryInstance>>& libraries)
{
    m_legacyScan->scanLibraries(libraries);
}

void LibraryWindowController::buildSearch()
{
    ItemSearch::Hooks hooks;
    // Leaves out items that are not to be displayed, so the search spends no time on rows that
    // could not appear.
    hooks.candidates = [this] {
        std::vector<std::shared_ptr<RootItem>> items;
        for (const auto& volume : m_catalogue->volumes())
            for (const auto& item : volume->rootItems())
                if (item->shouldBeDisplayed())
                    items.push_back(item);
        return items;
    };
    hooks.setFilters = [this](const ItemSearch::Predicate& predicate) {
        // An empty text installs no predicate and turns searching off, so items are not tested at
        // all. lastText must therefore already hold the finished search's text when this hook is
        // called.
        const bool searching = !m_itemSearch->lastText().isEmpty();
        // The items are the catalogue's own (not const): testing one sets its match marks.
        setSearch(searching ? DisplayPipeline::SearchPredicate([predicate](const RootItem& item) {
                                  return predicate(const_cast<RootItem&>(item));
                              })
                            : DisplayPipeline::SearchPredicate(),
                  searching);
        // Has to follow setSearch: it filters with the predicate just stored, and the rule for
        // joining rows reads the searching flag.
        setFilters();
        // Rows that stay in the list show the new search's marks (a found
        // name, event or export), or none once the field is emptied.
        for (const void* object : m_model->rowObjects())
            rowChanged(object, false);
        // The rows it hid or shows come and go around the keyboard's row: it stays in view.
        if (const QModelIndex current = m_outline->currentIndex(); current.isValid())
            m_outline->scrollTo(current);
    };
    // The set of displayed rows may have changed with the search, so the cleaning controller looks
    // at the boxes again.
    hooks.searched = [this](bool) { m_cleaning->libraryCheckboxChanged(); };
    m_itemSearch = new ItemSearch(SearchCondition::sharedSearchCondition(), std::move(hooks), this);
    connect(this, &LibraryWindowController::searchShouldRunAgain, m_itemSearch, &ItemSearch::repeat);

    // Made before the open-alone sheet, which is given a pointer to it.
    m_finalCut = new FinalCutOpener(this);
    m_openAloneSheet = new OpenAloneSheet(m_finalCut, this);
    connect(m_finalCut, &FinalCutOpener::openFailed, this, [this](const QString& message) {
        showSheetModalForWindow(this, message, QString(), AlertStyle::Warning, false, QString(), {}, nullptr, nullptr);
    });
}

void LibraryWindowController::showWelcomePanelIfNeeded()
{
    // Once the terms were agreed to, the window opens with the keyboard in the search field.
    if (m_preferences.welcomeAgreed()) {
        m_searchField->setFocus();
        return;
    }
    LGLogVerbose("Showing the welcome sheet");
    auto* sheet = new WelcomeSheet(m_preferences, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The window takes the keyboard back from the sheet itself: not every
    // window manager gives it back to a sheet's window.
    connect(sheet, &WelcomeSheet::agreed, this, [this] {
        activateWindow();
        m_searchField->setFocus();
    });
    // Closing the window quits as the Quit command does: the frame kept, the catalogue saved.
    connect(sheet, &WelcomeSheet::quitRequested, this, &QWidget::close, Qt::QueuedConnection);
    // open returns at once; what follows depends on the two signals connected above.
    sheet->open();
}

void LibraryWindowController::showLoadFailureNoticeIfNeeded(const std::function<void()>& then)
{
    // Empty when the stored list could be read. `then` runs at once in that case, and otherwise
    // after the notice is closed, so start-up goes on either way.
    const QStringList keptAs = m_catalogue->unreadableCatalogueKeptAs();
    if (keptAs.isEmpty()) {
        then();
        return;
    }
    LGLogVerbose("Showing the notice of the unreadable catalogue");
    QStringList names;
    for (const QString& path : keptAs)
        names << QStringLiteral("\u201c%1\u201d").arg(QFileInfo(path).fileName());
    auto* box = new QMessageBox(QMessageBox::Critical, Catalogue::LoadFailureMessage, Catalogue::LoadFailureMessage,
        QMessageBox::NoButton, this);
    // The file names are joined into one phrase, and the folder is taken from the first of them.
    box->setInformativeText(tr("Quillory experienced an error when loading its stored list of libraries.\n\n"
                               "The list was kept as %1 in %2. Quillory starts with an empty list; libraries are "
                               "listed again as they are found on your disks.")
                                .arg(names.join(tr(" and ")), QFileInfo(keptAs.first()).absolutePath()));
    box->addButton(QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // finished comes however the box is closed, by its button or by Escape, so `then` is not left
    // waiting.
    connect(box, &QDialog::finished, this, then);
    fitAlertTitle(box);
    box->open();
}

void LibraryWindowController::doubleClickLibrary(const QModelIndex& index, bool optionHeld)
{
    const OutlineModel::Object object = m_model->objectAt(index);
    const auto* item = std::get_if<std::shared_ptr<RootItem>>(&object);
    // The exact kind is tested here, and that is what makes the unchecked cast below valid; caches
    // and external-media rows end here.
    if (!item || !*item || !ItemKinds::isExactLibrary(**item))
        return;
    const auto library = std::static_pointer_cast<LibraryInstance>(*item);
    // A library that is already open is not opened again; the user gets the proposal about its
    // external media instead.
    if (library->openState()) {
        ExternalMediaProblemsView::proposeOpen(this, library);
        return;
    }
    if (!library->onlineAndClosedState() || !FinalCutOpener::unavailableReason().isEmpty())
        return;
    // Alt reverses the preference. With open-alone as the default and Alt held, true != true is
    // false and the library opens beside the others; with Alt alone held it opens by itself.
    if (optionHeld != m_preferences.openAloneByDefault())
        m_finalCut->openLibrariesAlone({ library });
    else
        m_finalCut->openLibraries({ library });
}

QToolButton* LibraryWindowController::makeFilterButton(Button button, const QString& text, const QString& tooltip)
{
    auto* b = new QToolButton;
    b->setCheckable(true);
    b->setAutoRaise(true);
    b->setText(text);
    b->setToolTip(tooltip);
    // Named by what it does, the first line of its tip: "Libraries" alone
    // would also be the outline's name and a search scope's.
    b->setAccessibleName(tooltip.section(QLatin1Char('\n'), 0, 0));
    // Connected to clicked, which comes from the user and not from setChecked, so
    // applyFiltersToButtons does not come back as a press.
    connect(b, &QToolButton::clicked, this, [this, button] {
        displayButtonPressed(button, QGuiApplication::keyboardModifiers().testFlag(Qt::AltModifier));
    });
    // Stored under the button's enum value. applyFiltersToButtons walks that whole range without a
    // null check, so the table of buttons has to cover each value.
    m_filterButtons[size_t(button)] = b;
    return b;
}

QToolButton* LibraryWindowController::filterButton(Button button) const
{
    return m_filterButtons[size_t(button)];
}

void LibraryWindowController::setTimings(const Timings& timings)
{
    m_timings = timings;
    // A running repeating timer is restarted with its new interval. The single-shot timers need
    // nothing here, because they read m_timings each time they are started.
    if (m_progressTimer->isActive())
        m_progressTimer->start(m_timings.progressPollMs);
    if (m_periodicRefresh->isActive())
        m_periodicRefresh->start(m_timings.periodicRefreshMs);
}

void LibraryWindowController::setResetConfirmation(std::function<bool()> confirm)
{
    // When set, this answers in place of the question box in resetVolumesConfirmed.
    m_confirmReset = std::move(confirm);
}

void LibraryWindowController::setIdentityReset(std::function<void()> reset)
{
    // When set, this runs at a confirmed reset in place of VolumeIdentity::resetIdentifiers.
    m_resetIdentities = std::move(reset);
}

// Start-up.

Status LibraryWindowController::start(const LaunchOptions& options)
{
    if (Status begun = begin(options); !begun)
        return begun;
    // After a reset nothing is loaded, since begin has moved the stored list aside, and the window
    // starts with an empty catalogue.
    if (!m_resetAtStart) {
        if (Status loaded = m_catalogue->loadLibraries(); !loaded)
            return loaded;
    }
    goOn();
    return {};
}

Status LibraryWindowController::begin(const LaunchOptions& options)
{
    LGLogInfo("Starting QLRY version %@", QCoreApplication::applicationVersion());
    // Comes before the filters and the search scopes are read, so a first launch finds the
    // defaults instead of blanks.
    m_preferences.registerDefaults();
    DisplayFilters filters = m_preferences.filters();
    filters.ensureNoGroupEmpty();
    setDisplayFilters(filters);
    // Attaching restores the stored scopes, so it needs the registered defaults; until this line
    // the search field does nothing.
    m_itemSearch->attach(m_searchField, m_preferences);
    // Captures the pipeline and not the window. setDisplayFilters changes the pipeline in place,
    // so this filter follows the toolbar without being installed again.
    m_catalogue->setFilter(
        [pipeline = m_pipeline](const RootItem& item) { return pipeline->matchesFilterState(item); });
    m_disableLibraryVersionCheck = options.disableLibraryVersionCheck;
    if (m_disableLibraryVersionCheck)
        LGLogInfo("Disabling checks");
    // The question is asked only when the launch option is given, and a refusal goes on as a
    // normal start.
    m_resetAtStart = options.resetVolumes && resetVolumesConfirmed();
    if (!m_resetAtStart)
        return {};
    LGLogVerbose("Resetting QLRY");
    const QString file = m_catalogue->savedLibrariesLocation();
    if (QFile::exists(file)) {
        const QString aside
            = file + QStringLiteral(".reset-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
        // The old list is moved aside before the identities are touched, so a failure here stops
        // the start with both unchanged. QFile::rename does not overwrite, so an earlier kept list
        // with the same name also ends in this failure.
        if (!QFile::rename(file, aside))
            return Status::failure(QStringLiteral("Cannot keep the catalogue aside as %1").arg(aside));
        LGLogInfo("The catalogue before the reset is kept as %@", aside);
    }
    if (m_resetIdentities)
        m_resetIdentities();
    else
        VolumeIdentity::resetIdentifiers();
    return {};
}

void LibraryWindowController::loadInBackground(std::function<void(Status)> started)
{
    // With a reset there is nothing to load, so `started` is called before this method returns;
    // otherwise it is called later, when the load ends.
    if (m_resetAtStart) {
        goOn();
        started({});
        return;
    }
    m_countField->setText(tr("Loading the catalogue…"));
    m_countField->show();
    LGLogInfo("Loading the catalogue in the background");
    // The external-media groups of the first rebuild, made where the volumes are read.
    Catalogue::Preparation groups
        = [pipeline = m_pipeline](const DisplayPipeline::Volumes& volumes) { pipeline->groupExternalMedia(volumes); };
    // The window may be closed while the load runs. The guarded pointer is then null and the rest
    // is dropped, `started` included.
    m_catalogue->loadLibrariesInBackground(
        [window = QPointer(this), started = std::move(started)](Status loaded) {
            if (!window)
                return;
            window->m_countField->hide();
            // A failed load does not go on to goOn, so neither the model's observers nor the
            // timers start; the caller learns of it through `started`.
            if (loaded)
                window->goOn();
            started(loaded);
        },
        std::move(groups));
}

void LibraryWindowController::goOn()
{
    if (!m_resetAtStart) {
        LGLogVerbose("Finished loading libraries");
        m_catalogue->resumeDiskQueues();
    }
    // The columns are settled before the first rebuild, and the observers are in place before
    // initiateSearch, so what the search of the disks turns up is not missed.
    m_columns->showAndHideColumns();
    observeModel();
    refreshViewForSource(true, true, true);
    m_periodicRefresh->start(m_timings.periodicRefreshMs);
    m_catalogue->initiateSearch();
    m_progressTimer->start(m_timings.progressPollMs);
}

bool LibraryWindowController::resetVolumesConfirmed()
{
    if (m_confirmReset)
        return m_confirmReset();
    // The question itself, not only the window's title, says what Reset does.
    QMessageBox box(QMessageBox::Warning, tr("Reset the volume identities?"), tr("Reset the volume identities?"),
        QMessageBox::Cancel, this);
    box.setInformativeText(tr("Quillory will forget every disk it knows and start with an empty list of libraries. "
                              "The current list is kept aside next to it, so nothing is lost."));
    QPushButton* reset = box.addButton(tr("Reset"), QMessageBox::DestructiveRole);
    // Enter and Escape both land on Cancel, so a reset takes a deliberate click.
    box.setDefaultButton(QMessageBox::Cancel);
    fitAlertTitle(&box);
    box.exec();
    // Only the addresses are compared. Closing the box in another way leaves a different button or
    // none, and counts as a refusal.
    return box.clickedButton() == reinterpret_cast<QAbstractButton*>(reset);
}

void LibraryWindowController::observeModel()
{
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto observe = [&](const QString& name, std::function<void(const platform::Notification&)> fn) {
        // The null sender means notifications from any object. The tokens are kept because the
        // destructor needs them to take the observers off again.
        m_observers.push_back(center.addObserver(name, nullptr, this, std::move(fn)));
    };
    // Every change the model tells of is kept in the catalogue; a save is
    // asked for by nothing else (a quit with nothing asked writes nothing).
    observe(ModelNotifications::RootItemRemoved, [this](const platform::Notification& n) {
        // A removed item has its row taken out directly, without waiting for a rebuild.
        if (const auto item = n.objectAs<RootItem>())
            removeRootItem(item);
        m_catalogue->saveLibraries();
    });
    observe(ModelNotifications::RootItemChanged, [this](const platform::Notification& n) { handleLibraryChange(n); });
    observe(SourceInstance::ChangedNotification, [this](const platform::Notification& n) { handleLibraryChange(n); });
    // What a scan measures or reads (sizes, projects, details) is kept in the
    // catalogue too: while it keeps changing, the longest wait still saves it.
    observe(ModelNotifications::RootItemUpdated, [this](const platform::Notification& n) {
        rootItemChange(n);
        m_catalogue->saveLibraries();
    });
    observe(ModelNotifications::RootItemUpdatedSizes, [this](const platform::Notification& n) {
        rootItemSizeChange(n);
        m_catalogue->saveLibraries();
    });
    observe(ModelNotifications::RootItemAdded, [this](const platform::Notification&) {
        // An item that was added may belong anywhere in the order or be hidden by the filters, so
        // it takes a delayed refresh and not a single row's update.
        refreshView();
        m_catalogue->saveLibraries();
    });
    observe(ModelNotifications::ExternalOriginalChanged, [this](const platform::Notification&) {
        refreshView();
        m_catalogue->saveLibraries();
    });
    m_catalogue->observeVolumes();
    // A change reported by the catalogue itself brings a refresh but asks for no save.
    m_catalogue->setChangedHandler([this] { refreshView(); });
}

// The display pipeline.

void LibraryWindowController::setDisplayFilters(const DisplayFilters& filters)
{
    // The pipeline is set first, because the buttons are then drawn from what it holds.
    m_pipeline->setFilters(filters);
    applyFiltersToButtons();
}

void LibraryWindowController::applyFiltersToButtons()
{
    const DisplayFilters filters = m_pipeline->filters();
    for (int i = 0; i < DisplayFilters::ButtonCount; ++i) {
        QToolButton* button = m_filterButtons[size_t(i)];
        // The buttons are being made to follow the filters here, so their change must not be
        // announced as if it had come from the user.
        const QSignalBlocker block(button);
        button->setChecked(filters.flag(Button(i)));
    }
}

void LibraryWindowController::displayButtonPressed(Button button, bool isolate)
{
    DisplayFilters filters = m_pipeline->filters();
    // The button has already toggled by itself when this runs, so its checked state is the wish.
    // clicked may then alter other flags, as when isolating, and setDisplayFilters writes the
    // whole result back to the buttons.
    filters.flag(button) = filterButton(button)->isChecked();
    filters.clicked(button, isolate);
    setDisplayFilters(filters);
    // Left to the next turn of the event loop so that the buttons can repaint before the rebuild.
    // The filters are read again inside, so after two quick clicks the last state is the one
    // stored.
    QTimer::singleShot(0, this, [this] {
        m_preferences.setFilters(m_pipeline->filters());
        ensureOutlineViewIsUpToDate(true);
    });
}

void LibraryWindowController::ensureOutlineViewIsUpToDate(bool immediately)
{
    if (immediately) {
        // The rebuild done now also serves the one that was waiting.
        m_rebuildTimer->stop();
        updateOutlineView();
    } else if (!m_rebuildTimer->isActive()) {
        // A timer already running is not restarted, so a steady stream of changes cannot push the
        // rebuild off: it comes rebuildMs after the first request.
        m_rebuildTimer->start(m_timings.rebuildMs);
    }
}

void LibraryWindowController::groupThenRebuild()
{
    if (m_groupingOffMain) {
        // One grouping runs at a time. Requests that come meanwhile share this flag, so three of
        // them during one grouping lead to a single further rebuild.
        m_rebuildAfterGrouping = true;
        return;
    }
    m_groupingOffMain = true;
    // The background work holds its own list of the volumes and reaches the window only through a
    // guarded pointer, which is tested back on the main thread.
    platform::onBackground([pipeline = m_pipeline, volumes = m_catalogue->volumes(), self = QPointer(this)] {
        pipeline->groupExternalMedia(volumes);
        platform::onMain([self] {
            if (!self)
                return;
            self->m_groupingOffMain = false;
            // true tells regroup that the external media were just grouped, so that work is not
            // repeated on the main thread.
            self->updateOutlineView(true);
            // Links that came since the grouping are shown by the next one.
            if (std::exchange(self->m_rebuildAfterGrouping, false)
                || DisplayPipeline::externalMediaChanged(self->m_catalogue->volumes()))
                self->ensureOutlineViewIsUpToDate(false);
        });
    });
}

void LibraryWindowController::updateOutlineView(bool externalMediaGrouped)
{
    // External-media groups and cache placeholders are made anew: select the new ones.
    std::vector<std::pair<const void*, const void*>> selectedGroups; // (volume, library)
    // The item objects are about to be replaced, so the selection is remembered by what each row
    // stands for. Other rows keep their objects and need no such note.
    for (const QModelIndex& index : m_outline->selectionModel()->selectedRows()) {
        const auto item = m_model->rootItemAt(index);
        if (item && (ItemKinds::isExactExternalMediaGroup(*item) || ItemKinds::isExactPlaceholderCache(*item)))
            selectedGroups.emplace_back(
                ItemKinds::isExactPlaceholderCache(*item) ? nullptr : item->volume().get(),
                ItemKinds::libraryOf(*item).get());
    }

    m_changedSinceRebuild = false; // a change from here on asks for the next one
    // Regrouping comes before setFilters, which builds m_displayed from the groups made here.
    m_pipeline->regroup(m_catalogue->volumes(), externalMediaGrouped);
    setFilters();

    for (const auto& item : m_displayed) {
        const bool group = ItemKinds::isExactExternalMediaGroup(*item);
        if (!group && !ItemKinds::isExactPlaceholderCache(*item))
            continue;
        // Must match the way the keys were made above: a media group of library L on volume V is
        // (V, L), a placeholder cache of L is (null, L). The addresses are compared and not
        // followed.
        const std::pair<const void*, const void*> key { group ? item->volume().get() : nullptr,
            ItemKinds::libraryOf(*item).get() };
        if (std::find(selectedGroups.begin(), selectedGroups.end(), key) != selectedGroups.end())
            m_outline->selectionModel()->select(
                m_model->indexOf(item.get()), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // A group row that was the keyboard's took it along when it was made anew.
    if (!m_outline->currentIndex().isValid())
        m_outline->keepCurrentInSelection();
    // Works out the largest size anew for the volumes as they are now, so it can fall as well as
    // rise.
    updateMaxRootItemSize();
    updateTotalGainDisplay(); // again: the selection restored above sets the "all" boxes
    ++m_rebuilds;
    LGLogVerbose("Outline rebuilt: %@ rows shown", QString::number(m_displayed.size()));
}

void LibraryWindowController::setSearch(DisplayPipeline::SearchPredicate predicate, bool searching)
{
    // Only stores the two; nothing changes on screen until setFilters is called.
    m_search = std::move(predicate);
    m_searching = searching;
}

void LibraryWindowController::setFilters()
{
    // Without a stored column the list is sorted by date, and that choice is written back so that
    // the preferences name the order in use.
    QString key = m_preferences.sortedHeader();
    if (key.isEmpty())
        key = DisplayPipeline::SortByDate;
    const bool ascending = m_preferences.sortedAscending();
    m_preferences.setSort(key, ascending);
    // m_displayed is the list the count, the footer, the restored selection and removeRootItem
    // work from, so it has to match what the model is given on the next line.
    m_displayed = m_pipeline->displayedItems(m_catalogue->volumes(), m_search, key, ascending);
    m_model->setTopLevelItems(m_displayed);
    // The rule holds copies of the filters and of the searching flag, so it is installed afresh
    // each time either may have changed.
    installGroupTypeRule();
    m_countField->setText(DisplayPipeline::countText(int(m_displayed.size())));
    // The footer sums the displayed rows: a search or a filter changes them.
    updateTotalGainDisplay();
    emit displayedItemsChanged();
}

void LibraryWindowController::sortByKey(const QString& key, bool ascending)
{
    // setFilters takes the order from the preferences, so it has to be stored there first.
    m_preferences.setSort(key, ascending);
    setFilters();
}

void LibraryWindowController::installGroupTypeRule()
{
    RowGrouping::Context context;
    context.filters = m_pipeline->filters();
    context.grouping = m_pipeline->shouldDoGrouping();
    context.searching = m_searching;
    // This test asks the pipeline at the time of the call, while the three values above are fixed
    // when the rule is made.
    context.matchesFilterState = [pipeline = m_pipeline](const RootItem& item) {
        return pipeline->matchesFilterState(item);
    };
    m_model->setGroupTypeRule(
        [grouping = RowGrouping(std::move(context))](const OutlineModel::Object& row,
            const OutlineModel::Object* next, bool expanded) { return grouping.groupType(row, next, expanded); });
}

void LibraryWindowController::removeRootItem(const std::shared_ptr<RootItem>& item)
{
    // An item the filters or the search had hidden is not in the list, and then there is nothing
    // to update.
    const auto found = std::find(m_displayed.begin(), m_displayed.end(), item);
    if (found == m_displayed.end())
        return;
    // Takes one row out without regrouping or sorting. The filters stay the same, so the rule for
    // joining rows is kept.
    m_displayed.erase(found);
    m_model->setTopLevelItems(m_displayed);
    m_countField->setText(DisplayPipeline::countText(int(m_displayed.size())));
    updateMaxRootItemSize();
    updateTotalGainDisplay();
    emit displayedItemsChanged();
}

// Refresh.

void LibraryWindowController::refreshViewForSource(bool sources, bool libraries, bool immediately)
{
    if (!immediately) {
        // Wishes add up until the timer fires: a request for the sources followed by one for the
        // libraries gives one refresh of both. The running timer is not restarted, so the first
        // request sets the time.
        m_pendingSources = m_pendingSources || sources;
        m_pendingLibraries = m_pendingLibraries || libraries;
        if (!m_refreshTimer->isActive())
            m_refreshTimer->start(m_timings.refreshMs);
        return;
    }
    if (m_refreshTimer->isActive()) {
        // A pending request's wishes are not lost: this one does them now.
        sources = sources || m_pendingSources;
        libraries = libraries || m_pendingLibraries;
        m_refreshTimer->stop();
    }
    // Cleared before the work begins, so a request made during it counts as a new one.
    m_pendingSources = m_pendingLibraries = false;
    if (sources) {
        // The list follows the catalogue's volumes: those loaded at start-up
        // and those merged later arrive without a word from their sources.
        m_sourcesPaneController->sourcesList()->model()->rebuild();
        recacheSourceSizes(false);
    }
    if (libraries)
        ensureOutlineViewIsUpToDate(true);
}

void LibraryWindowController::refreshView()
{
    QPointer<LibraryWindowController> self(this);
    // May be called from another thread: the flag and the timer are touched only in the block that
    // runs on the main thread, and a window closed in the meantime is passed over.
    platform::onMain([self] {
        if (!self)
            return;
        self->m_changedSinceRebuild = true;
        self->refreshViewForSource(true, true, false);
    });
}

void LibraryWindowController::refresh()
{
    // What the volumes' watches do not report, and the external originals,
    // are looked at in turn, busy or not, within the rota's budget; what
    // changed tells the window.
    m_unwatchedRota->takeTurns(m_catalogue->volumes());
    // What changed told the window so: with nothing told since the last
    // rebuild, the rows are as the catalogue is.
    if (m_changedSinceRebuild)
        refreshViewForSource(true, true, true);
}

void LibraryWindowController::pollProgress()
{
    bool busy = false;
    for (const auto& volume : m_catalogue->volumes()) {
        // A volume may have no disk queue, and it then counts as idle.
        const platform::OperationQueue* queue = volume->diskOpQueue();
        busy = busy || (queue && queue->operationCount() > 0);
    }
    // Acts only on a change between busy and idle, so the poll costs little and diskWorkChanged is
    // emitted once for each turn.
    if (busy == m_spinning)
        return;
    m_spinning = busy;
    m_countField->setVisible(!busy);
    m_progressIndicator->setVisible(busy);
    if (busy)
        m_progressIndicator->startProgressAnimation();
    else
        m_progressIndicator->stopProgressAnimation();
    emit diskWorkChanged(busy);
    // When the disks fall quiet, changes noted since the last rebuild are brought in through the
    // delayed refresh.
    if (!busy && m_changedSinceRebuild)
        refreshViewForSource(true, true, false);
}

void LibraryWindowController::handleLibraryChange(const platform::Notification& notification)
{
    rootItemChange(notification);
    // The changed item may now match the text or no longer do so. Several changes in a row each
    // ask for a search, and a newer search replaces an older one.
    if (m_searching)
        QTimer::singleShot(500, this, [this] { emit searchShouldRunAgain(); });
    // A change can move the row in the order or past a filter, which refreshing the row alone
    // would not show.
    ensureOutlineViewIsUpToDate(false);
    m_catalogue->saveLibraries();
}

void LibraryWindowController::rootItemChange(const platform::Notification& notification)
{
    rowChanged(notification.sender(), false);
}

void LibraryWindowController::rowChanged(const void* object, bool sizes)
{
    m_changedSinceRebuild = true;
    m_sizesChanged = m_sizesChanged || sizes;
    // The set drops repeats and the vector keeps the order: changes to A, B and A refresh A and
    // then B. A null object queues no row but still sets the flags and the timer.
    if (object && m_changedRowSet.insert(object).second)
        m_changedRows.push_back(object);
    // The timer is not restarted by further changes, so the first one waits no longer than the
    // delay.
    if (!m_rowFlushTimer->isActive())
        m_rowFlushTimer->start(kRowFlushDelayMs);
}

void LibraryWindowController::flushChangedRows()
{
    QElapsedTimer slice;
    slice.start();
    size_t done = 0;
    // The time is checked before each row, so a slice can run over by the length of one refresh.
    // Going by index keeps the loop valid if the list grows meanwhile.
    while (done < m_changedRows.size() && slice.elapsed() < kRowFlushSliceMs) {
        const void* object = m_changedRows[done++];
        // Taken out of the set before the refresh, so a change that arrives during it is queued
        // again and not swallowed as a repeat.
        m_changedRowSet.erase(object);
        m_model->refresh(object);
    }
    m_changedRows.erase(m_changedRows.begin(), m_changedRows.begin() + long(done));
    if (!m_changedRows.empty()) {
        m_rowFlushTimer->start(0); // the rest on the next turn, after other events
        return;
    }
    // Source sizes and the footer are worked out once, after the last row of the batch, because
    // they go through whole lists and would be costly for each row.
    if (std::exchange(m_sizesChanged, false)) {
        recacheSourceSizes(false);
        updateTotalGainDisplay();
    }
}

void LibraryWindowController::rootItemSizeChange(const platform::Notification& notification)
{
    if (const auto item = notification.objectAs<RootItem>()) {
        const auto* library = dynamic_cast<const LibraryInstance*>(item.get());
        // Here the largest size only rises: if a library grows past it, the new value goes out at
        // once. When the largest one shrinks, the old value stays until updateMaxRootItemSize
        // counts again.
        if (library && item->shouldBeDisplayed() && library->totalSize() > m_maxActiveLibrarySize) {
            m_maxActiveLibrarySize = library->totalSize();
            emit maxActiveLibrarySizeChanged(m_maxActiveLibrarySize);
        }
    }
    rowChanged(notification.sender(), true);
}

// Sizes.

void LibraryWindowController::updateMaxRootItemSize()
{
    const uint64_t biggest = DisplayPipeline::maxDisplayedSize(m_catalogue->volumes());
    // An unchanged size is not announced, so the outline is not made to redraw its sizes for
    // nothing.
    if (biggest == m_maxActiveLibrarySize)
        return;
    m_maxActiveLibrarySize = biggest;
    emit maxActiveLibrarySizeChanged(biggest);
}

void LibraryWindowController::recacheSourceSizes(bool now)
{
    for (const auto& volume : m_catalogue->volumes()) {
        for (const auto& source : volume->sources()) {
            // Sources of other kinds are skipped; `now` is passed on as it is.
            if (const auto folder = std::dynamic_pointer_cast<SourceInstance>(source))
                folder->recacheSizesImmediately(now);
        }
    }
}

void LibraryWindowController::updateTotalGainDisplay()
{
    // Sums the displayed rows, so m_displayed has to be up to date before this is called.
    m_cleanAllBar->setTotalGain(DisplayPipeline::totalGainText(m_displayed));
    m_cleaning->libraryCheckboxChanged();
}

std::vector<OutlineModel::Object> LibraryWindowController::selectedObjects() const
{
    std::vector<OutlineModel::Object> objects;
    // selectedRows gives one index for each row that is selected across its whole width, so a row
    // is not counted once per column.
    for (const QModelIndex& index : m_outline->selectionModel()->selectedRows())
        objects.push_back(m_model->objectAt(index));
    return objects;
}

LibraryFileOperations& LibraryWindowController::fileOperations() const
{
    return m_fileOperations->operations();
}

void LibraryWindowController::showOutlineMenu(const QModelIndex& index, const QPoint& globalPos)
{
    // The actions below capture this object and not the index, because a rebuild while the menu is
    // open can make the index stale.
    const OutlineModel::Object object = m_model->objectAt(index);
    const OutlineMenuState state = OutlineMenuState::forObject(object);
    // The row the menu is for becomes the selection and the keyboard's row.
    m_outline->chooseRow(index);
    const auto root = m_model->rootItemAt(index);
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // An action that does not apply leaves no entry at all, while one that applies but cannot be
    // used now is shown greyed.
    const auto add = [menu](const QString& title, const OutlineMenuState::Item& item, auto action) {
        if (!item.visible)
            return;
        QAction* entry = menu->addAction(title, action);
        entry->setEnabled(item.enabled);
    };
    add(tr("Clean the Selected Elements..."), state.clean, [this, object] { m_cleaning->cleanItem(object); });
    if (const auto library = std::dynamic_pointer_cast<LibraryInstance>(root)) {
        add(tr("Duplicate..."), state.fileOperations, [this, library] { m_fileOperations->duplicateLibrary(library); });
        add(tr("Create Template From Library..."), state.createTemplate,
            [this, library] { m_templates->createTemplateFromLibrary(library); });
        add(tr("Move..."), state.fileOperations, [this, library] { m_fileOperations->moveLibrary(library); });
        add(tr("Send To Trash..."), state.fileOperations, [this, library] { m_fileOperations->deleteLibraries({ library }); });
    }
    if (const auto library = std::dynamic_pointer_cast<LibraryInstance>(root); library && state.openInFinalCut.visible) {
        menu->addSeparator();
        OutlineMenuState::Item open = state.openInFinalCut;
        const QString unavailable = FinalCutOpener::unavailableReason();
        // Both have to hold: the library allows it, and Final Cut Pro can be reached. Otherwise
        // the entries stay visible, and the reason becomes their tooltip.
        open.enabled = open.enabled && unavailable.isEmpty();
        add(tr("Open in Final Cut Pro"), open, [this, library] { m_finalCut->openLibraries({ library }); });
        add(tr("Open Alone in Final Cut Pro"), open, [this, library] { m_finalCut->openLibrariesAlone({ library }); });
        // The last two entries are the ones just added: with nine actions in the menu, mid(7)
        // gives the eighth and the ninth. Both were added because `open` is visible inside this
        // block, so this must stay ahead of the next separator.
        for (QAction* action : menu->actions().mid(menu->actions().size() - 2))
            action->setToolTip(unavailable);
        // Qt does not show tooltips in menus unless asked to.
        menu->setToolTipsVisible(true);
        menu->addSeparator();
    }
    if (const auto library = std::dynamic_pointer_cast<LibraryInstance>(root))
        add(tr("Export Media List to CSV..."), state.exportMediaList, [this, library] { m_csvExports->exportMediaCSV(library); });
    if (root) {
        // The path is read once, when the menu is made, and both actions use that copy.
        const QString path = root->fullPath();
        add(tr("Show in File Manager"), state.showInFileManager, [this, path] {
            platform::revealInFileManager(path, tellDesktopFailure(this, tr("Unable to show the item in the file manager")));
        });
        add(tr("Show Contents in File Manager"), state.showContents, [this, path] {
            platform::openWithDefaultApplication(path, tellDesktopFailure(this, tr("Unable to show the contents")));
        });
        // The action asks the volume to drop the item and does not touch the rows itself; the
        // window's list changes when RootItemRemoved arrives. Capturing `root` keeps the item
        // alive while the menu is open.
        add(tr("Remove from List"), state.removeFromList, [root] {
            if (const auto volume = std::dynamic_pointer_cast<VolumeInstance>(root->volume()))
                volume->removeRootItem(root);
        });
    }
    // DeleteOnClose works only for a menu that was shown and closed, so an empty one is deleted
    // here.
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    // Emitted before popup, so a listener gets the complete menu before it appears. popup does not
    // wait for a choice.
    emit outlineMenuShown(menu);
    menu->popup(globalPos);
}

} // namespace qy
