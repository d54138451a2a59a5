#pragma once

#include "catalogue/display_filters.h"
#include "catalogue/display_pipeline.h"
#include "catalogue/preferences.h"
#include "platform/notification_center.h"
#include "platform/result.h"
#include "volumes/unwatched_rota.h"
#include "window/outline_model.h"

#include <QMainWindow>

#include <array>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

class QLabel;
class QMenu;
class QTimer;
class QToolBar;
class QToolButton;

namespace qy {

class Catalogue;
struct MediaLinkInfo;
class CleanAllBar;
class CleaningController;
class CSVExports;
class FileDropTarget;
class FileOperationsController;
class FinalCutOpener;
class ItemSearch;
class LibraryFileOperations;
class LegacyScan;
class LibraryInstance;
class OpenAloneSheet;
class SearchField;
class LibraryOutlineView;
class OutlineColumnsController;
class OutlineModel;
class OutlinePopups;
class PreviewList;
class PreviewPanel;
class RecentLibraries;
class RowPopups;
class RootItem;
class SourcesController;
class SourcesPaneController;
class SpinningProgressView;
class TemplatesController;

// The main window: the catalogue listed in the library outline, with the
// nine toolbar filters, the sort by header, the bar-graph scale, the total
// gain and the row count. It owns the catalogue's display: it rebuilds the
// list of top-level rows (coalesced, 2 seconds after the first request),
// redraws single rows as the model posts, polls the disk queues to show
// that work is going on, and refreshes everything every 60 seconds.
//
// Main thread only, except refreshView().
class LibraryWindowController : public QMainWindow {
    Q_OBJECT
public:
    // What the user asked for at launch (modifier keys or options).
    struct LaunchOptions {
        // Forget every volume identity and start with an empty catalogue
        // (asked for confirmation first; the old catalogue is kept aside).
        bool resetVolumes = false;
        // Cleaning skips its catalogue-version refusal.
        bool disableLibraryVersionCheck = false;
    };
    // The timers of the window, shortened by tests.
    struct Timings {
        int rebuildMs = 2000;
        int refreshMs = 2000;
        int progressPollMs = 1500;
        // The turns of the looks for what the watches do not report.
        int periodicRefreshMs = int(std::chrono::milliseconds(UnwatchedRota::TurnInterval).count());
    };

    LibraryWindowController(std::shared_ptr<Catalogue> catalogue, Preferences preferences, QWidget* parent = nullptr);
    ~LibraryWindowController() override;

    // The start-up sequence: preferences and filters, the catalogue loaded
    // (or reset), the model observed, the first rebuild, the timers. A
    // failure means the catalogue could not be loaded.
    Status start(const LaunchOptions& options);
    // The same in two steps, so that the window shows while a large
    // catalogue is read: begin() asks what it must before the window shows
    // (the reset question) and fails only when a reset cannot keep the old
    // catalogue aside; loadInBackground() reads the catalogue off the main
    // thread (unless reset), goes on as start() does, then calls started.
    Status begin(const LaunchOptions& options);
    void loadInBackground(std::function<void(Status)> started);
    void setTimings(const Timings& timings);
    // Asks the user before the volume identities are reset (a dialog unless set).
    void setResetConfirmation(std::function<bool()> confirm);
    // What resets the volume identities (the markers of every mounted disk
    // unless set).
    void setIdentityReset(std::function<void()> reset);

    Catalogue& catalogue() const { return *m_catalogue; }
    std::shared_ptr<Catalogue> sharedCatalogue() const { return m_catalogue; }
    Preferences& preferences() { return m_preferences; }
    DisplayPipeline& pipeline() { return *m_pipeline; }
    OutlineModel* outlineModel() const { return m_model; }
    // The comment, size and media-problem popups of the outline's rows.
    RowPopups& rowPopups() const;
    LibraryOutlineView* outlineView() const { return m_outline; }
    QToolBar* toolbar() const { return m_toolbar; }
    QToolButton* filterButton(DisplayFilters::Button button) const;
    SearchField* searchField() const { return m_searchField; }
    ItemSearch& itemSearch() const { return *m_itemSearch; }
    FinalCutOpener& finalCutOpener() const { return *m_finalCut; }
    // After the window is shown: the welcome sheet until the user has agreed
    // to it, else typing goes to the search field.
    void showWelcomePanelIfNeeded();
    // After the window is shown: when the catalogue could not be read and was
    // kept aside, a sheet that says so; then (or at once) runs then.
    void showLoadFailureNoticeIfNeeded(const std::function<void()>& then);
    // A double-click on a row: a closed library on line opens in Final Cut
    // Pro, alone when Alt is held or opening alone is the default (not both);
    // a library open elsewhere proposes to open anyway.
    void doubleClickLibrary(const QModelIndex& index, bool optionHeld);
    QLabel* libraryCountField() const { return m_countField; }
    // Where the sources list goes, left of the outline.
    QWidget* sourcesPane() const { return m_sourcesPane; }
    // The sources list in that pane, tied to the outline, with its menu.
    SourcesPaneController* sourcesPaneController() const { return m_sourcesPaneController; }
    // Adding and removing sources and libraries, from the list, the menus and drops.
    SourcesController* sourcesController() const { return m_sourcesController; }
    FileDropTarget* fileDropTarget() const { return m_fileDrops; }
    bool disableLibraryVersionCheck() const { return m_disableLibraryVersionCheck; }
    // Library templates: saving a library as one, new libraries from them.
    TemplatesController* templatesController() const { return m_templates; }
    // The libraries given to the application, among the desktop's recent files.
    RecentLibraries* recentLibraries() const { return m_recentLibraries; }

    // The display pipeline.
    const DisplayPipeline::Items& displayedItems() const { return m_displayed; }
    // Rebuilds now, or 2 seconds after the first of any number of requests.
    void ensureOutlineViewIsUpToDate(bool immediately);
    // externalMediaGrouped: the groups were just brought up to date off the
    // main thread (a change since then asks for the next rebuild).
    void updateOutlineView(bool externalMediaGrouped = false);
    // The displayed rows again from the current filters, search and sort.
    void setFilters();
    // Whether a search narrows the displayed rows.
    bool searching() const { return m_searching; }
    // The search: a predicate over items, or empty for none; searching
    // draws every row ungrouped. Call setFilters() after.
    void setSearch(DisplayPipeline::SearchPredicate predicate, bool searching);
    // A filter button was clicked (its flag already toggled).
    void displayButtonPressed(DisplayFilters::Button button, bool isolate);
    // A sortable header was clicked.
    void sortByKey(const QString& key, bool ascending);
    void setDisplayFilters(const DisplayFilters& filters);
    bool shouldDoGrouping() const { return m_pipeline->shouldDoGrouping(); }

    // Refresh.
    // Redraws sources and outline now, or 2 seconds after the first request
    // (later requests add what they ask for).
    void refreshViewForSource(bool sources, bool libraries, bool immediately);
    // A coalesced refresh of sources and outline; any thread.
    void refreshView();
    // The refresh every 60 seconds: what the watches leave out is looked at,
    // and the outline rebuilt where the catalogue told of a change since the
    // last rebuild.
    void refresh();
    bool diskWorkInProgress() const { return m_spinning; }

    // Sizes.
    uint64_t maxActiveLibrarySize() const { return m_maxActiveLibrarySize; }
    void updateMaxRootItemSize();
    void updateTotalGainDisplay();
    // Every source measures its sizes again: now, or coalesced on the main thread.
    void recacheSourceSizes(bool now);
    // The item left the catalogue.
    void removeRootItem(const std::shared_ptr<RootItem>& item);
    // Rebuilds done so far.
    int rebuildCount() const { return m_rebuilds; }

    // Cleaning: the check boxes of the rows and of the bar under them, and the cleans.
    CleanAllBar* cleanAllBar() const { return m_cleanAllBar; }
    CleaningController* cleaningController() const { return m_cleaning; }
    // The objects of the selected rows.
    std::vector<OutlineModel::Object> selectedObjects() const;
    // The context menu of a row (also its menu button), at a global position.
    void showOutlineMenu(const QModelIndex& index, const QPoint& globalPos);
    // The displayed list and a library's media list written as CSV.
    CSVExports* csvExports() const { return m_csvExports; }

    // Previews: the files the file-list sheet's selection or the exports
    // popup last gave, kept until the next replaces them, and the panel that
    // shows them.
    PreviewList* previews() const { return m_previews; }
    PreviewPanel* previewPanel() const { return m_previewPanel.get(); }
    // Closes the preview panel, else opens it (the Preview command).
    void togglePreview();

    // Tests the selected libraries (the command), or the given ones, for
    // legacy media: one after another under a progress sheet, then a summary.
    void runLegacyScan();
    void runLegacyScanOnLibraries(const std::vector<std::shared_ptr<LibraryInstance>>& libraries);
    LegacyScan& legacyScan() const { return *m_legacyScan; }

    // Library file operations: duplicates, moves, deletions and media
    // copies asked for over the window, with their progress.
    FileOperationsController* fileOperationsController() const { return m_fileOperations; }
    // The duplicates, moves, deletions and media copies under way:
    // runningCount(), cancelAll() and allDone() tell and end them.
    LibraryFileOperations& fileOperations() const;

    // Tidying the list (library_window_list.cpp).
    // The libraries the objects stand for (an event or a project for its
    // library; caches left out), each once.
    static std::vector<std::shared_ptr<LibraryInstance>> librariesOf(const std::vector<OutlineModel::Object>& objects);
    std::vector<std::shared_ptr<LibraryInstance>> librariesFromSelection() const;
    // The selected libraries and caches whose disk is there but not they
    // (or whose disk is not mounted) leave the catalogue.
    void removeMissingLibraries();
    void removeOfflineLibraries();
    // Expands or collapses the rows of the selected libraries.
    void expandLibraries(bool expand);

signals:
    // A row's menu opened.
    void outlineMenuShown(QMenu* menu);
    // The file-list sheet asked to copy the media file at path elsewhere.
    void copyMediaRequested(const QString& path);
    // The top-level rows were rebuilt or filtered again.
    void displayedItemsChanged();
    // The bar graphs' scale changed.
    void maxActiveLibrarySizeChanged(quint64 size);
    // Disk queues started or stopped working.
    void diskWorkChanged(bool working);
    // A library changed while a search is shown: the search should run again.
    void searchShouldRunAgain();

private:
    void buildWindow();
    void buildRowPopups(QWidget* host);
    // The file-list sheet over the window with the files of a link.
    void showFileList(const MediaLinkInfo& link);
    // A click on a link of a row's info text.
    void outlineLinkClicked(const QModelIndex& index, int run);
    void buildSearch();
    QToolButton* makeFilterButton(DisplayFilters::Button button, const QString& text, const QString& tooltip);
    void applyFiltersToButtons();
    void observeModel();
    void handleLibraryChange(const platform::Notification& notification);
    void rootItemChange(const platform::Notification& notification);
    // The timers' rebuild: the external-media groups are brought up to date
    // off the main thread first (with links still coming in, as when many
    // libraries are found at once, they are most of a rebuild), then the
    // rebuild runs here and finds them made. One grouping at a time.
    void groupThenRebuild();
    void rootItemSizeChange(const platform::Notification& notification);
    void pollProgress();
    // Rows to fill again, gathered and flushed in short slices so that bursts
    // of notifications never hold up the window.
    void rowChanged(const void* object, bool sizes);
    void flushChangedRows();
    void installGroupTypeRule();
    bool resetVolumesConfirmed();
    // After the catalogue is loaded or reset: the model observed, the first rebuild, the timers.
    void goOn();
    void removeSelectedLibraries(bool (RootItem::*inState)() const);

    std::shared_ptr<Catalogue> m_catalogue;
    Preferences m_preferences;
    // Shared with the filter the catalogue asks from its disk queues, which may outlive the window.
    std::shared_ptr<DisplayPipeline> m_pipeline = std::make_shared<DisplayPipeline>();
    DisplayPipeline::Items m_displayed;
    DisplayPipeline::SearchPredicate m_search;
    bool m_searching = false;
    uint64_t m_maxActiveLibrarySize = 0;
    bool m_disableLibraryVersionCheck = false;
    bool m_resetAtStart = false; // nothing to load
    int m_rebuilds = 0;
    bool m_changedSinceRebuild = true; // a notification came since the last rebuild
    Timings m_timings;
    std::function<bool()> m_confirmReset;
    std::function<void()> m_resetIdentities;

    OutlineModel* m_model = nullptr;
    OutlinePopups* m_popups = nullptr;
    PreviewList* m_previews = nullptr;
    std::unique_ptr<PreviewPanel> m_previewPanel; // a window of its own, see PreviewPanel
    LegacyScan* m_legacyScan = nullptr;
    OutlineColumnsController* m_columns = nullptr;
    LibraryOutlineView* m_outline = nullptr;
    CleanAllBar* m_cleanAllBar = nullptr;
    CleaningController* m_cleaning = nullptr;
    CSVExports* m_csvExports = nullptr;
    QToolBar* m_toolbar = nullptr;
    SearchField* m_searchField = nullptr;
    ItemSearch* m_itemSearch = nullptr;
    FinalCutOpener* m_finalCut = nullptr;
    FileOperationsController* m_fileOperations = nullptr;
    OpenAloneSheet* m_openAloneSheet = nullptr;
    std::array<QToolButton*, DisplayFilters::ButtonCount> m_filterButtons {};
    QWidget* m_sourcesPane = nullptr;
    SourcesController* m_sourcesController = nullptr;
    SourcesPaneController* m_sourcesPaneController = nullptr;
    FileDropTarget* m_fileDrops = nullptr;
    QLabel* m_countField = nullptr;
    SpinningProgressView* m_progressIndicator = nullptr;
    TemplatesController* m_templates = nullptr;
    RecentLibraries* m_recentLibraries = nullptr;

    QTimer* m_rebuildTimer = nullptr;
    bool m_groupingOffMain = false;
    bool m_rebuildAfterGrouping = false; // asked for while grouping
    QTimer* m_refreshTimer = nullptr;
    bool m_pendingSources = false;
    bool m_pendingLibraries = false;
    QTimer* m_progressTimer = nullptr;
    QTimer* m_periodicRefresh = nullptr;
    std::unique_ptr<UnwatchedRota> m_unwatchedRota; // the periodic refresh's looks for what the watches miss
    bool m_spinning = true; // until the first poll finds the disk queues idle
    QTimer* m_rowFlushTimer = nullptr;
    std::vector<const void*> m_changedRows; // in arrival order, each once
    std::unordered_set<const void*> m_changedRowSet;
    bool m_sizesChanged = false;
    std::vector<platform::ObserverToken> m_observers;
};

} // namespace qy
