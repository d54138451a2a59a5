/*
 * Fills the given pane with the sources list, ties that list to the outline and puts a button in
 * the status bar that slides the pane in and out. Signals from the sources controller are turned
 * here into outline refreshes, a new search and fresh selection marks. Whether the pane counts as
 * shown is held in the button's checked flag, which toggleSources sets before it animates the
 * pane's maximum width. The context menu is built anew for each request from a state taken of the
 * source at that moment, and its actions then work on the source itself.
 */
#include "window/sources_pane_controller.h"

#include "catalogue/catalogue.h"
#include "foundation/block_alert.h"
#include "platform/file_manager.h"
#include "ui/button_cell.h"
#include "ui/desktop_failure.h"
#include "ui/library_outline_view.h"
#include "ui/row_popups.h"
#include "ui/three_state_table_view.h"
#include "volumes/source_instance.h"
#include "volumes/volume_instance.h"
#include "window/library_window_controller.h"
#include "window/source_menu.h"
#include "window/source_popups.h"
#include "window/source_selection_link.h"
#include "window/sources_controller.h"
#include "window/sources_model.h"
#include "window/sources_pane.h"

#include <QHeaderView>
#include <QLayout>
#include <QMenu>
#include <QPointer>
#include <QPropertyAnimation>
#include <QStatusBar>
#include <QTimer>

namespace qy {

namespace {

constexpr int kSourcesWidth = 270;
constexpr int kSlideMs = 200;

} // namespace

// The pane must already have a layout, since the list is added to it without a check.
SourcesPaneController::SourcesPaneController(LibraryWindowController& window, QWidget* pane)
    : QObject(&window), m_window(window), m_pane(pane)
{
    SourcesController* sources = window.sourcesController();
    LibraryOutlineView* outline = window.outlineView();
    m_list = new SourcesPane(window.sharedCatalogue(), sources, m_pane);
    m_pane->layout()->addWidget(m_list);
    m_list->setHeaderHeight(outline->header()->sizeHint().height());
    m_pane->setMinimumWidth(0);
    m_pane->setMaximumWidth(kSourcesWidth);
    m_pane->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // This sets minimum and maximum width both to 270, so toggleSources has to release the minimum
    // before the pane can shrink.
    m_pane->setFixedWidth(kSourcesWidth);

    m_selection = new SourceSelectionLink(m_list, outline, window.outlineModel(), this);
    connect(outline, &LibraryOutlineView::rowHovered, m_selection, &SourceSelectionLink::outlineRowEntered);
    // A source's bar graph shows its sizes; popups over the rows close when a
    // source is dragged or either list scrolls.
    new SourcePopups(m_list, window.rowPopups(), this);
    connect(m_list, &SourcesPane::dragStarted, this, [this] { m_window.rowPopups().closeAll(); });
    connect(m_selection, &SourceSelectionLink::scrolled, this, [this] { m_window.rowPopups().closeAll(); });

    connect(sources, &SourcesController::outlineRefreshWanted, this,
        [this](bool immediately) { m_window.refreshViewForSource(true, true, immediately); });
    // The pane is opened first, so the list is on its way in when the search starts.
    connect(sources, &SourcesController::sourcesPaneWanted, this, [this] {
        toggleSources(true);
        // The new folder is crawled for bundles with the rest.
        m_window.catalogue().initiateSearch();
    });
    // The outline is brought up to date within this call, while the marks wait for the next turn
    // of the event loop and so are worked out from the updated rows. With m_selection as the
    // timer's context, nothing is called if the link is gone by then.
    connect(sources, &SourcesController::activationChanged, this, [this] {
        m_window.ensureOutlineViewIsUpToDate(true);
        QTimer::singleShot(0, m_selection, &SourceSelectionLink::updateInterfaceFromSelectedState);
    });
    connect(m_list->view(), &ThreeStateTableView::contextMenuRequested, this, &SourcesPaneController::showSourcesMenu);

    m_toggleButton = new ButtonCell(tr("Sources"));
    m_toggleButton->setObjectName(QStringLiteral("toggleSourcesButton"));
    m_toggleButton->setToolTip(tr("Show or hide the sources"));
    m_toggleButton->setAccessibleName(tr("Show or hide the sources")); // "Sources" is the list's name
    m_toggleButton->setCheckable(true);
    m_toggleButton->setChecked(true);
    // It listens to clicks rather than to changes of the checked state, because toggleSources sets
    // that state itself and would otherwise be called again from within.
    connect(m_toggleButton, &ButtonCell::clicked, this, [this](bool checked) { toggleSources(checked); });
    window.statusBar()->insertWidget(0, m_toggleButton);
}

// The answer changes as soon as a slide begins, not when it ends.
bool SourcesPaneController::sourcesShown() const { return m_toggleButton->isChecked(); }

void SourcesPaneController::toggleSources(bool show)
{
    m_toggleButton->setChecked(show);
    // The slide starts at the present width, so a pane caught halfway turns round from where it
    // is. Hiding a full pane runs the maximum from 270 to 0 in 200 ms, passing about 135 at the
    // midpoint.
    auto* slide = new QPropertyAnimation(m_pane, "maximumWidth", m_pane);
    slide->setDuration(kSlideMs);
    slide->setStartValue(m_pane->width());
    slide->setEndValue(show ? kSourcesWidth : 0);
    // A minimum still at 270 would hold the pane open whatever the maximum. The maximum is pinned
    // to the present width so that the pane doesn't jump before the first step.
    m_pane->setMinimumWidth(0);
    m_pane->setMaximumWidth(m_pane->width());
    // Only showing needs a last step, to fix the width at 270 again; after hiding, the maximum of
    // 0 keeps the pane closed. Qt stops a running slide when another starts on the same property,
    // and a slide stopped short doesn't emit finished.
    connect(slide, &QPropertyAnimation::finished, m_pane, [this, show] {
        if (show)
            m_pane->setFixedWidth(kSourcesWidth);
    });
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void SourcesPaneController::showSourcesMenu(int row, const QPoint& globalPos)
{
    const std::shared_ptr<SourceInstance> source = m_list->model()->sourceAt(row);
    if (!source)
        return;
    // The source's rows become the selection, and it alone is checked.
    std::vector<OutlineModel::Object> objects;
    for (const auto& item : source->rootItems())
        objects.emplace_back(item);
    // A source without root items gives an empty list here, which still replaces the earlier
    // selection.
    m_selection->setSelectedObjects(objects);
    m_selection->updateInterfaceFromSelectedState();
    m_list->view()->setOnStateIndexes(IndexSet { row }, IndexSet {});

    const SourceMenuState state = SourceMenuState::forSource(*source);
    // The menu is on the heap because popup returns at once, and it deletes itself on closing so
    // that menus don't pile up under the window.
    auto* menu = new QMenu(&m_window);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // An item that isn't visible is left out altogether, while a disabled one is added greyed. The
    // actions hold the source by shared pointer, so it stays alive while the menu is open even if
    // the list drops it.
    const auto add = [menu](const QString& title, const SourceMenuState::Item& item, auto action) {
        if (!item.visible)
            return;
        menu->addAction(title, action)->setEnabled(item.enabled);
    };
    // This turns null when the window is destroyed, which lets the eject callback find out whether
    // there is still a window to show its alert on.
    const QPointer<LibraryWindowController> window(&m_window);
    SourcesController* sources = m_window.sourcesController();
    add(state.rescanTitle, state.rescan, [source] { source->scan(); });
    add(tr("Remove from List"), state.remove, [sources, source] { sources->removeSources({ source }); });
    const QString unableToShow = tr("Unable to show the item in the file manager");
    add(tr("Show in File Manager"), state.showSource, [this, source, unableToShow] {
        platform::revealInFileManager(SourceMenuState::folderOf(*source), tellDesktopFailure(&m_window, unableToShow));
    });
    add(tr("Show Disk Image in File Manager"), state.showDiskImage, [this, source, unableToShow] {
        if (const auto volume = source->volume())
            platform::revealInFileManager(volume->pathToDiskImage(), tellDesktopFailure(&m_window, unableToShow));
    });
    // The volume is asked for when the item is chosen, as it may have gone while the menu was
    // open. Only a failed eject is reported here.
    add(tr("Eject"), state.eject, [window, source] {
        const auto volume = source->volume();
        if (!volume)
            return;
        volume->eject([window](const Status& ejected) {
            if (window && !ejected)
                showSheetModalForWindow(window, tr("Unable to eject the disk"), ejected.error(),
                                        AlertStyle::Informational, false, {}, {}, {}, {});
        });
    });
    // Listeners get the complete menu just before it appears.
    emit sourcesMenuShown(menu);
    menu->popup(globalPos);
}

} // namespace qy
