#pragma once

#include "foundation/index_set.h"

#include <Qt>

#include <vector>

namespace qy {

// The on and mixed marks of the rows of a three-state list (the sources
// list), kept apart from the list's own selection, and how clicks and drags
// change them:
// - a plain click turns every other row off and the clicked row on;
// - a Ctrl-click toggles the clicked row (a mixed row turns on);
// - a Shift-click turns on every row from the anchor to the clicked row;
// - a click below the last row turns every row off;
// - moving the pointer with the button held turns the rows it covers on and
//   the rows it leaves off again, or, after a Ctrl-click that turned a row
//   off, turns the rows it covers off.
// Every change answers the reports that the owner acts on, in order: state 1
// (on) or 0 (off) with the rows that now have it. Only the owner sets the
// mixed state. A row in both sets counts as on; the sets are kept apart.
//
// The anchor of Shift-clicks belongs to one list and always names a row that
// exists (0 when the list is empty).
class ThreeStateSelection {
public:
    struct Report {
        int state = 0; // 1 on, 0 off
        IndexSet rows;
        bool operator==(const Report&) const = default;
    };
    using Reports = std::vector<Report>;

    // Rows past the new count leave both sets; the anchor is clamped.
    void setRowCount(qsizetype count);
    qsizetype rowCount() const { return m_rowCount; }

    // The owner's view of the rows; nothing is reported.
    void setStates(const IndexSet& on, const IndexSet& mixed);
    void setOnState(const IndexSet& on);
    // 1 on, -1 mixed, 0 off.
    int stateOf(qsizetype row) const;
    const IndexSet& onRows() const { return m_on; }
    const IndexSet& mixedRows() const { return m_mixed; }

    Reports selectAll();
    Reports deselectAll();

    // A press on row (-1 or past the last row: no row) with the modifiers
    // held. Ctrl is tested before Shift; other modifiers are ignored.
    Reports press(qsizetype row, Qt::KeyboardModifiers modifiers);
    // The row the list's own selection holds after the last press (-1 for
    // none), and the row that a drag following the press counts from.
    qsizetype pressedRow() const { return m_pressedRow; }
    qsizetype dragOrigin() const { return m_dragOrigin; }
    // The pointer, button held, now covers these rows (the range from the
    // drag origin to the row under it).
    Reports dragOver(const IndexSet& covered);

    qsizetype anchor() const { return m_anchor; }

private:
    IndexSet clamped(const IndexSet& rows) const;
    IndexSet allRows() const;
    void turnOn(const IndexSet& rows);
    void turnOff(const IndexSet& rows);

    qsizetype m_rowCount = 0;
    IndexSet m_on;
    IndexSet m_mixed;
    qsizetype m_anchor = 0;
    qsizetype m_pressedRow = -1;
    qsizetype m_dragOrigin = -1;
    IndexSet m_lastCovered;
    bool m_dragTurnsOff = false;
};

} // namespace qy
