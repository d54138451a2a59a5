/*
 * Keeps the on and mixed rows of a list as two sets without common rows, a row in neither being
 * off, and works out how presses and drags change them. A press sets the anchor, the pressed row
 * and the rows covered so far; each dragOver compares the rows covered now with the last ones and
 * acts on the difference. User actions return reports that pair a state with rows, while the
 * setters change the sets without a report.
 */
#include "ui/three_state_selection.h"

#include <algorithm>

namespace qy {

namespace {

void add(ThreeStateSelection::Reports& reports, int state, const IndexSet& rows)
{
    if (!rows.isEmpty())
        reports.push_back({ state, rows });
}

// Both ends count and may come in either order: 5 and 2 give first 2 and length 4.
IndexSet rangeBetween(qsizetype a, qsizetype b)
{
    const qsizetype first = std::min(a, b);
    return IndexSet(IndexRange { first, std::max(a, b) - first + 1 });
}

} // namespace

IndexSet ThreeStateSelection::allRows() const
{
    return m_rowCount > 0 ? IndexSet(IndexRange { 0, m_rowCount }) : IndexSet();
}

IndexSet ThreeStateSelection::clamped(const IndexSet& rows) const { return rows.intersectionWith(allRows()); }

// Cuts all remembered rows to the new count. The anchor falls back to the last row, or to 0 in an
// empty list, so a later Shift press starts from a row that exists; a pressed row that is gone
// becomes -1, which ends the drag.
void ThreeStateSelection::setRowCount(qsizetype count)
{
    m_rowCount = std::max<qsizetype>(count, 0);
    m_on = clamped(m_on);
    m_mixed = clamped(m_mixed);
    m_lastCovered = clamped(m_lastCovered);
    m_anchor = std::clamp<qsizetype>(m_anchor, 0, std::max<qsizetype>(m_rowCount - 1, 0));
    if (m_pressedRow >= m_rowCount)
        m_pressedRow = -1;
    if (m_dragOrigin >= m_rowCount)
        m_dragOrigin = -1;
}

void ThreeStateSelection::setStates(const IndexSet& on, const IndexSet& mixed)
{
    m_on = clamped(on);
    m_mixed = clamped(mixed);
    // A row given in both sets counts as on.
    m_mixed.removeIndexes(m_on);
}

void ThreeStateSelection::setOnState(const IndexSet& on)
{
    m_on = clamped(on);
    // Mixed rows that are not turned on stay mixed.
    m_mixed.removeIndexes(m_on);
}

int ThreeStateSelection::stateOf(qsizetype row) const
{
    if (m_on.contains(row))
        return 1;
    return m_mixed.contains(row) ? -1 : 0;
}

void ThreeStateSelection::turnOn(const IndexSet& rows)
{
    m_on.addIndexes(rows);
    m_mixed.removeIndexes(rows);
}

void ThreeStateSelection::turnOff(const IndexSet& rows)
{
    m_on.removeIndexes(rows);
    m_mixed.removeIndexes(rows);
}

ThreeStateSelection::Reports ThreeStateSelection::selectAll()
{
    m_on = allRows();
    m_mixed = IndexSet();
    Reports reports;
    add(reports, 1, m_on);
    return reports;
}

ThreeStateSelection::Reports ThreeStateSelection::deselectAll()
{
    m_on = IndexSet();
    m_mixed = IndexSet();
    Reports reports;
    add(reports, 0, allRows());
    return reports;
}

ThreeStateSelection::Reports ThreeStateSelection::press(qsizetype row, Qt::KeyboardModifiers modifiers)
{
    Reports reports;
    m_dragTurnsOff = false;
    // A press beside the rows turns all of them off. The pressed row of -1 makes the following
    // dragOver calls do nothing, and the next Shift press extends from row 0.
    if (row < 0 || row >= m_rowCount) {
        reports = deselectAll();
        m_anchor = 0;
        m_pressedRow = -1;
        m_dragOrigin = -1;
        m_lastCovered = IndexSet();
        return reports;
    }
    const IndexSet clicked { row };
    // Tested before Shift, so with both keys held Control decides. A mixed row is not in m_on and
    // so turns on; only a press on a row that is on makes the drag a switching-off one.
    if (modifiers.testFlag(Qt::ControlModifier)) {
        if (m_on.contains(row)) {
            turnOff(clicked);
            add(reports, 0, clicked);
            m_dragTurnsOff = true;
        } else {
            turnOn(clicked);
            add(reports, 1, clicked);
        }
        m_anchor = row;
        m_pressedRow = m_dragOrigin = row;
        m_lastCovered = clicked;
    } else if (modifiers.testFlag(Qt::ShiftModifier)) {
        // The anchor is not moved, so repeated Shift presses measure from the same row. With
        // anchor 2, pressing 5 turns on 2 to 5; pressing 3 next covers 2 and 3 but leaves 4 and 5
        // on.
        const IndexSet range = rangeBetween(m_anchor, row);
        turnOn(range);
        add(reports, 1, range);
        m_pressedRow = m_dragOrigin = m_anchor;
        m_lastCovered = range;
    } else {
        // Only rows that were on or mixed are reported as off; the clicked row is reported as on
        // even if it was so before.
        IndexSet others = m_on.unionWith(m_mixed);
        others.removeIndex(row);
        m_on = clicked;
        m_mixed = IndexSet();
        add(reports, 0, others);
        add(reports, 1, clicked);
        m_anchor = row;
        m_pressedRow = m_dragOrigin = row;
        m_lastCovered = clicked;
    }
    return reports;
}

ThreeStateSelection::Reports ThreeStateSelection::dragOver(const IndexSet& covered)
{
    Reports reports;
    if (m_pressedRow < 0)
        return reports;
    const IndexSet now = clamped(covered);
    // If 2 to 5 were covered and now 2 to 3 are, nothing is added and 4 and 5 are removed.
    // Comparing with the last call, not the press, keeps unchanged rows out of the reports.
    const IndexSet added = m_lastCovered.relativeComplementIn(now);
    const IndexSet removed = now.relativeComplementIn(m_lastCovered);
    if (m_dragTurnsOff) {
        // Rows that the drag leaves again stay off.
        turnOff(added);
        add(reports, 0, added);
    } else {
        turnOff(removed);
        add(reports, 0, removed);
        turnOn(added);
        add(reports, 1, added);
    }
    m_lastCovered = now;
    return reports;
}

} // namespace qy
