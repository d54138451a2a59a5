// The main window's sources list: placed beside the outline, tied to it, and
// the window's file drops.

#include "window/library_window_controller.h"

#include "catalogue/catalogue.h"
#include "ui/library_outline_view.h"
#include "ui/row_popups.h"
#include "window/file_drop_target.h"
#include "window/source_selection_link.h"
#include "window/sources_controller.h"
#include "window/sources_pane.h"

#include <QHeaderView>
#include <QLayout>
#include <QPropertyAnimation>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

namespace qy {

namespace {

// Width of the open pane in pixels, used both as its fixed width and as the end of the opening
// slide.
constexpr int kSourcesWidth = 270;
// Length of the slide in milliseconds.
constexpr int kSlideMs = 200;

} // namespace

// The order matters: the pane needs the controller, and the selection link needs the pane, the
// outline and the model. The outline, the model and m_sourcesPane with its layout must exist
// before this runs.
void LibraryWindowController::installSourcesList(QWidget* central)
{
    m_sourcesController = new SourcesController(m_catalogue, this);
    m_sourcesList = new SourcesPane(m_catalogue, m_sourcesController, m_sourcesPane);
    m_sourcesPane->layout()->addWidget(m_sourcesList);
    m_sourcesList->setHeaderHeight(m_outline->header()->sizeHint().height());
    m_sourcesPane->setMinimumWidth(0);
    m_sourcesPane->setMaximumWidth(kSourcesWidth);
    m_sourcesPane->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // Fixes minimum and maximum alike, which is why toggleSources has to lower the minimum before
    // it can slide the pane.
    m_sourcesPane->setFixedWidth(kSourcesWidth);

    m_sourceSelection = new SourceSelectionLink(m_sourcesList, m_outline, m_model, this);
    connect(m_outline, &LibraryOutlineView::rowHovered, m_sourceSelection, &SourceSelectionLink::outlineRowEntered);
    // Popups over the rows close when a source is dragged or either list scrolls.
    connect(m_sourcesList, &SourcesPane::dragStarted, this, [this] { rowPopups().closeAll(); });
    connect(m_sourceSelection, &SourceSelectionLink::scrolled, this, [this] { rowPopups().closeAll(); });

    connect(m_sourcesController, &SourcesController::outlineRefreshWanted, this,
        [this](bool immediately) { refreshViewForSource(true, true, immediately); });
    connect(m_sourcesController, &SourcesController::sourcesPaneWanted, this, [this] {
        toggleSources(true);
        // The new folder is crawled for bundles with the rest.
        m_catalogue->initiateSearch();
    });
    // The outline is brought up to date first, and the selection link follows on the next pass of
    // the event loop. The link is the timer's context, so the call is dropped if the link is gone.
    connect(m_sourcesController, &SourcesController::activationChanged, this, [this] {
        ensureOutlineViewIsUpToDate(true);
        QTimer::singleShot(0, m_sourceSelection, &SourceSelectionLink::updateInterfaceFromSelectedState);
    });

    m_fileDrops = new FileDropTarget(central, m_sourcesController);

    m_toggleSourcesButton = new QToolButton;
    m_toggleSourcesButton->setObjectName(QStringLiteral("toggleSourcesButton"));
    m_toggleSourcesButton->setText(tr("Sources"));
    m_toggleSourcesButton->setToolTip(tr("Show or hide the sources"));
    m_toggleSourcesButton->setCheckable(true);
    // Starts checked to agree with the full width set above.
    m_toggleSourcesButton->setChecked(true);
    m_toggleSourcesButton->setAutoRaise(true);
    // Connected to clicked rather than toggled: clicked is not sent by setChecked, so the
    // setChecked in toggleSources does not call it again.
    connect(m_toggleSourcesButton, &QToolButton::clicked, this, [this](bool checked) { toggleSources(checked); });
    statusBar()->insertWidget(0, m_toggleSourcesButton);
}

// The button holds the state. During a slide it already tells where the pane is going, not how
// wide it is.
bool LibraryWindowController::sourcesShown() const { return m_toggleSourcesButton->isChecked(); }

// Slides the pane by animating its maximum width. Opening from closed runs from 0 to 270; closing
// a pane that is 135 wide runs from 135 to 0.
void LibraryWindowController::toggleSources(bool show)
{
    m_toggleSourcesButton->setChecked(show);
    auto* slide = new QPropertyAnimation(m_sourcesPane, "maximumWidth", m_sourcesPane);
    slide->setDuration(kSlideMs);
    // Starting from the present width keeps the pane from jumping when it is toggled in mid-slide.
    slide->setStartValue(m_sourcesPane->width());
    slide->setEndValue(show ? kSourcesWidth : 0);
    // A minimum of 270 left by setFixedWidth would win over the shrinking maximum and hold the
    // pane open.
    m_sourcesPane->setMinimumWidth(0);
    m_sourcesPane->setMaximumWidth(m_sourcesPane->width());
    // Only an opened pane gets its fixed width back; a closed one stays at a maximum of 0.
    connect(slide, &QPropertyAnimation::finished, m_sourcesPane, [this, show] {
        if (show)
            m_sourcesPane->setFixedWidth(kSourcesWidth);
    });
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace qy
