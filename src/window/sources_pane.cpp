/*
 * Builds the sources list with its header and connects its clicks, keys and drags to the
 * controller. The delegate and the model report what was asked for; the pane finds the source of
 * the row and calls the controller or the source itself, and the rows follow through the model's
 * own observers. Removing or reordering sources also ends in a delayed marksShouldUpdate.
 */
#include "window/sources_pane.h"

#include "catalogue/catalogue.h"
#include "ui/named_images.h"
#include "ui/source_cell_delegate.h"
#include "ui/three_state_table_view.h"
#include "volumes/source_instance.h"
#include "window/sources_controller.h"
#include "window/sources_model.h"

#include <QLabel>
#include <QTimer>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace qy {

// The model is made from the member because the catalogue parameter has been moved from by then.
SourcesPane::SourcesPane(std::shared_ptr<Catalogue> catalogue, SourcesController* controller, QWidget* parent)
    : QWidget(parent),
      m_catalogue(std::move(catalogue)),
      m_controller(controller),
      m_model(new SourcesModel(m_catalogue, this)),
      m_view(new ThreeStateTableView(this)),
      m_delegate(new SourceCellDelegate(m_view)),
      m_header(new QWidget(this)),
      m_addSourceButton(new NonRectangularButton(m_header))
{
    m_header->setObjectName(QStringLiteral("volumesHeader"));
    QPalette colours = m_header->palette();
    colours.setColor(QPalette::WindowText, QColor(140, 140, 140));
    colours.setColor(QPalette::ButtonText, QColor(140, 140, 140));
    colours.setColor(QPalette::Window, QColor(46, 46, 46));
    m_header->setPalette(colours);
    // A plain child widget does not paint its Window colour unless this is on.
    m_header->setAutoFillBackground(true);
    auto* title = new QLabel(tr("Sources"), m_header);
    title->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    QFont font = title->font();
    font.setPixelSize(11);
    font.setBold(true);
    title->setFont(font);
    m_addSourceButton->setObjectName(QStringLiteral("addSourceButton"));
    m_addSourceButton->setText(QStringLiteral("+"));
    m_addSourceButton->setToolTip(tr("Add a new source"));
    m_addSourceButton->setAccessibleName(tr("Add a new source"));
    // Round: a click beside the disc is the header's.
    m_addSourceButton->setImage(namedImage(QStringLiteral("add-source")), QSize(16, 16));
    m_addSourceButton->setFixedSize(18, 18);
    connect(m_addSourceButton, &QToolButton::clicked, this, &SourcesPane::addSourceRequested);
    auto* headerLayout = new QHBoxLayout(m_header);
    headerLayout->setContentsMargins(10, 4, 6, 4);
    // The stretch of 1 gives the title all the spare width, which keeps the button at the right
    // edge.
    headerLayout->addWidget(title, 1, Qt::AlignBottom);
    headerLayout->addWidget(m_addSourceButton, 0, Qt::AlignBottom);

    m_view->setItemDelegate(m_delegate);
    m_view->setModel(m_model);
    m_view->setAccessibleName(tr("Sources"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(m_view, 1);

    // The source is looked up when the click arrives, and is null if the row has gone. The shared
    // pointer returned keeps it alive through the call, even if the list drops its row meanwhile.
    auto sourceOf = [this](const QModelIndex& index) { return m_model->sourceAt(index.row()); };
    connect(m_delegate, &SourceCellDelegate::startScanClicked, this, [sourceOf](const QModelIndex& index) {
        if (auto source = sourceOf(index))
            source->scan();
    });
    connect(m_delegate, &SourceCellDelegate::cancelScanClicked, this, [sourceOf](const QModelIndex& index) {
        if (auto source = sourceOf(index))
            source->cancelScan();
    });
    connect(m_delegate, &SourceCellDelegate::activeClicked, this,
        [this, sourceOf](const QModelIndex& index, bool active, Qt::KeyboardModifiers modifiers) {
            // The whole list goes along because Alt, Meta or Ctrl makes the click act on the other
            // sources too.
            if (auto source = sourceOf(index))
                m_controller->setSourceActive(source, active, modifiers, m_model->sources());
        });
    // Screen readers toggle the check box through the model.
    connect(m_model, &SourcesModel::activeRequested, this, [this](int row, bool active) {
        // No modifier is passed, so keys held down at that moment cannot spread the change to
        // other sources.
        if (auto source = m_model->sourceAt(row))
            m_controller->setSourceActive(source, active, Qt::NoModifier, m_model->sources());
    });
    // Return turns the focused source on or off, as its check box does.
    connect(m_view, &QAbstractItemView::activated, this, [this, sourceOf](const QModelIndex& index) {
        if (auto source = sourceOf(index))
            m_controller->setSourceActive(source, !source->active(), Qt::NoModifier, m_model->sources());
    });
    connect(m_view, &ThreeStateTableView::dragStarted, this, &SourcesPane::dragStarted);
    connect(m_view, &ThreeStateTableView::rowsDraggedOut, this, [this](const QList<int>& rows) {
        // Rows become sources first, since row numbers no longer fit once removal starts. The
        // signal goes out before the removal, while listeners can still find what the sources
        // hold.
        const auto sources = sourcesAt(rows);
        if (sources.empty())
            return;
        emit sourcesAboutToBeRemoved(sources);
        m_controller->removeSources(sources);
        updateMarksSoon();
    });
    connect(m_model, &SourcesModel::sourcesReordered, this, [this] {
        // The model changes the order but does not save it, so that is done here. The removal
        // above needs no such call: removeSources saves by itself.
        m_catalogue->saveLibraries();
        updateMarksSoon();
    });
}

void SourcesPane::setHeaderHeight(int height)
{
    m_header->setFixedHeight(height);
}

// Rows without a source are left out, so the result can be shorter than the rows given and its
// positions need not match theirs.
std::vector<std::shared_ptr<SourceInstance>> SourcesPane::sourcesAt(const QList<int>& rows) const
{
    std::vector<std::shared_ptr<SourceInstance>> sources;
    for (int row : rows) {
        if (auto source = m_model->sourceAt(row))
            sources.push_back(std::move(source));
    }
    return sources;
}

void SourcesPane::updateMarksSoon()
{
    // The pane is the timer's context, so nothing fires after it is destroyed. Calls are not
    // merged: two in a row give two signals.
    QTimer::singleShot(MarksDelayMs, this, &SourcesPane::marksShouldUpdate);
}

} // namespace qy
