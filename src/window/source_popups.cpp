/*
 * Connects the bar graphs of the sources list to the shared row popups. A click passes the source
 * and its rectangle, in host coordinates, to the popups; an event filter on the list's viewport
 * then watches the pointer and reports when it leaves the graph. Both paths share m_onBarGraph,
 * which remembers whether the pointer was last on a graph.
 */
#include "window/source_popups.h"

#include "ui/row_popups.h"
#include "ui/source_cell_delegate.h"
#include "ui/three_state_table_view.h"
#include "volumes/source_instance.h"
#include "window/sources_model.h"
#include "window/sources_pane.h"

#include <QMouseEvent>

namespace qy {

SourcePopups::SourcePopups(SourcesPane* pane, RowPopups& popups, QObject* parent)
    : QObject(parent)
    , m_pane(pane)
    , m_popups(popups)
{
    connect(pane->delegate(), &SourceCellDelegate::barGraphClicked, this, &SourcePopups::barGraphClicked);
    pane->view()->viewport()->installEventFilter(this);
}

void SourcePopups::barGraphClicked(const QModelIndex& index, const QRect& rect)
{
    if (!m_pane)
        return;
    // The list takes the keyboard as a click on a row gives it, so that a
    // comment being typed elsewhere is finished first.
    m_pane->view()->setFocus(Qt::MouseFocusReason);
    // Set by the click itself, so the next move off the graph is reported even if no move onto it
    // was seen.
    m_onBarGraph = true;
    if (const std::shared_ptr<SourceInstance> source = m_pane->model()->sourceAt(index.row()))
        m_popups.barGraphClicked(source, toHost(rect));
}

bool SourcePopups::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseMove || type == QEvent::Leave) {
        // Leave has no position to test and counts as off the graph.
        const bool on = type == QEvent::MouseMove && onBarGraph(static_cast<QMouseEvent*>(event)->position().toPoint());
        // Reported on the change only, not for every move elsewhere in the list.
        if (m_onBarGraph && !on)
            m_popups.barGraphExited();
        m_onBarGraph = on;
    }
    return QObject::eventFilter(watched, event);
}

bool SourcePopups::onBarGraph(const QPoint& position) const
{
    if (!m_pane)
        return false;
    const ThreeStateTableView* view = m_pane->view();
    const QModelIndex index = view->indexAt(position);
    return index.isValid() && SourceCellDelegate::barGraphRect(view->visualRect(index)).contains(position);
}

QRect SourcePopups::toHost(const QRect& rect) const
{
    QWidget* host = m_popups.host();
    if (!m_pane || !host)
        return rect;
    return QRect(m_pane->view()->viewport()->mapTo(host, rect.topLeft()), rect.size());
}

} // namespace qy
