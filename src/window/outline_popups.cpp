/*
 * Turns the outline's enter, exit and click signals into calls on one RowPopups. The handlers that
 * open a popup first resolve the row to its item or bar graph source, then hand over the control's
 * rectangle, mapped from the viewport to the host. Exits are passed on by kind of control, without
 * the row.
 */
#include "window/outline_popups.h"

#include "model/row_state.h"
#include "ui/library_outline_view.h"
#include "ui/outline_roles.h"

#include <QScrollBar>

namespace qy {

OutlinePopups::OutlinePopups(LibraryOutlineView* outline, QWidget* host, ItemResolver resolver)
    : QObject(host)
    , m_outline(outline)
    , m_host(host)
    , m_popups(new RowPopups(host))
    , m_resolver(std::move(resolver))
{
    connect(outline, &LibraryOutlineView::controlEntered, this,
            [this](const QModelIndex& index, RowControl control, const QRect& rect) {
                // Only these two controls open something on hover. The comment button and the bar
                // graph wait for a click, though their exits are reported below.
                if ((control == RowControl::ExternalMedia || control == RowControl::OpenInFinalCut) && !copyRuns(index))
                    m_popups->externalMediaEntered(m_resolver(index), toHost(rect));
            });
    connect(outline, &LibraryOutlineView::controlExited, this, [this](const QModelIndex&, RowControl control) {
        switch (control) {
        case RowControl::ExternalMedia:
        case RowControl::OpenInFinalCut:
            m_popups->externalMediaExited();
            break;
        case RowControl::Comments:
            m_popups->commentsButtonExited();
            break;
        case RowControl::BarGraph:
            m_popups->barGraphExited();
            break;
        default:
            break;
        }
    });
    connect(outline, &LibraryOutlineView::externalMediaClicked, this, [this](const QModelIndex& index, const QRect& rect) {
        m_popups->externalMediaPressed(m_resolver(index), toHost(rect));
    });
    connect(outline, &LibraryOutlineView::commentsClicked, this, [this](const QModelIndex& index, const QRect& rect) {
        m_popups->commentsPressed(m_resolver(index), toHost(rect));
    });
    connect(outline, &LibraryOutlineView::barGraphClicked, this, [this](const QModelIndex& index, const QRect& rect) {
        const RowState* row = LibraryCellDelegate::rowState(index);
        // An index without a row state opens nothing. The source is held weakly, so lock() may
        // pass on null.
        if (row)
            m_popups->barGraphClicked(row->barGraphSource.lock(), toHost(rect));
    });
    // A popup's rectangle is mapped once, when it opens, so after a scroll it would no longer
    // match its control.
    for (QScrollBar* bar : { outline->verticalScrollBar(), outline->horizontalScrollBar() })
        connect(bar, &QScrollBar::valueChanged, m_popups, &RowPopups::closeAll);
}

QRect OutlinePopups::toHost(const QRect& rect) const
{
    if (!m_outline || !m_host)
        return rect;
    // mapTo() needs m_host to be an ancestor of the viewport. The mapping only shifts, so the size
    // carries over.
    return QRect(m_outline->viewport()->mapTo(m_host, rect.topLeft()), rect.size());
}

bool OutlinePopups::copyRuns(const QModelIndex& index)
{
    // Only the presence of a value counts, so a progress of 0 marks a running copy too.
    return index.data(RowProgressRole).isValid();
}

} // namespace qy
