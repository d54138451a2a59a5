/*
 * Checks a row selection in which a row is on (1), off (0) or mixed (-1). Presses, drags and the
 * select-all calls change the rows and return reports, each a state with the rows now in it, while
 * states set by the owner are applied without one. A press also fixes the anchor for later
 * Shift-clicks and decides whether a following drag turns rows on or off, so a drag test starts
 * with a press.
 */
#include "ui/three_state_selection.h"

#include <gtest/gtest.h>

namespace qy {
namespace {

using Reports = ThreeStateSelection::Reports;

// The count has to come before the states, because setStates drops rows at or beyond the current
// count.
ThreeStateSelection rows(qsizetype count, IndexSet on = {}, IndexSet mixed = {})
{
    ThreeStateSelection selection;
    selection.setRowCount(count);
    selection.setStates(on, mixed);
    return selection;
}

TEST(ThreeStateSelectionTest, PlainClickTurnsTheOthersOffFirstThenTheClickedRowOn)
{
    auto selection = rows(6, { 0, 3 }, { 4 });
    // Rows 0 (on) and 4 (mixed) go off in the first report. Row 3 was on already and is still
    // reported as on, so a plain click names its row whatever its earlier state.
    EXPECT_EQ(selection.press(3, Qt::NoModifier), (Reports { { 0, { 0, 4 } }, { 1, { 3 } } }));
    EXPECT_EQ(selection.onRows(), (IndexSet { 3 }));
    EXPECT_TRUE(selection.mixedRows().isEmpty());
    EXPECT_EQ(selection.anchor(), 3);
    EXPECT_EQ(selection.pressedRow(), 3);

    // Nothing else on: only the clicked row is reported.
    auto alone = rows(3);
    EXPECT_EQ(alone.press(1, Qt::NoModifier), (Reports { { 1, { 1 } } }));
}

TEST(ThreeStateSelectionTest, CtrlClickTogglesOneRowAndAMixedRowTurnsOn)
{
    struct Case {
        const char* name;
        IndexSet on, mixed;
        qsizetype row;
        Reports reports;
        IndexSet onAfter;
    };
    const Case cases[] = {
        { "on row turns off", { 1, 2 }, {}, 2, { { 0, { 2 } } }, { 1 } },
        { "off row turns on", { 1 }, {}, 3, { { 1, { 3 } } }, { 1, 3 } },
        { "mixed row turns on", { 1 }, { 4 }, 4, { { 1, { 4 } } }, { 1, 4 } },
    };
    for (const Case& c : cases) {
        auto selection = rows(6, c.on, c.mixed);
        // Shift is held as well to pin that Ctrl wins: a single row toggles and becomes the
        // anchor, and no range is selected.
        EXPECT_EQ(selection.press(c.row, Qt::ControlModifier | Qt::ShiftModifier), c.reports) << c.name;
        EXPECT_EQ(selection.onRows(), c.onAfter) << c.name;
        EXPECT_FALSE(selection.mixedRows().contains(c.row)) << c.name;
        EXPECT_EQ(selection.anchor(), c.row) << c.name;
    }
}

TEST(ThreeStateSelectionTest, ShiftClickTurnsOnTheRangeFromTheAnchor)
{
    auto selection = rows(8);
    selection.press(2, Qt::NoModifier);
    // An IndexRange is a start and a length, so { 2, 4 } means rows 2 to 5. Row 2 is already on
    // and is reported again with its range.
    EXPECT_EQ(selection.press(5, Qt::ShiftModifier), (Reports { { 1, IndexSet(IndexRange { 2, 4 }) } }));
    EXPECT_EQ(selection.onRows(), IndexSet(IndexRange { 2, 4 }));
    // A Shift-click moves neither the anchor nor the pressed row, so the next one measures from
    // row 2 again.
    EXPECT_EQ(selection.anchor(), 2);
    EXPECT_EQ(selection.pressedRow(), 2);

    // Upwards, and with no earlier click counting from row 0.
    EXPECT_EQ(selection.press(0, Qt::ShiftModifier), (Reports { { 1, IndexSet(IndexRange { 0, 3 }) } }));
    auto fresh = rows(8);
    EXPECT_EQ(fresh.press(3, Qt::ShiftModifier), (Reports { { 1, IndexSet(IndexRange { 0, 4 }) } }));
}

TEST(ThreeStateSelectionTest, PressBelowTheLastRowTurnsEveryRowOffAndResetsTheAnchor)
{
    auto selection = rows(4, { 1 }, { 2 });
    // Moves the anchor to 3, so that the 0 expected below proves a reset and not a value left from
    // the start.
    selection.press(3, Qt::ControlModifier);
    // The report covers all four rows, including row 0, which was off before.
    EXPECT_EQ(selection.press(-1, Qt::NoModifier), (Reports { { 0, IndexSet(IndexRange { 0, 4 }) } }));
    EXPECT_TRUE(selection.onRows().isEmpty());
    EXPECT_TRUE(selection.mixedRows().isEmpty());
    EXPECT_EQ(selection.anchor(), 0);
    EXPECT_EQ(selection.pressedRow(), -1);
    // Row 4 equals the row count, one past the last row, and counts as below the rows just like
    // -1. The rows are reported again although all are off.
    EXPECT_EQ(selection.press(4, Qt::NoModifier), (Reports { { 0, IndexSet(IndexRange { 0, 4 }) } }));
}

TEST(ThreeStateSelectionTest, DraggingTurnsCoveredRowsOnAndLeftRowsOffAgain)
{
    auto selection = rows(6);
    selection.press(1, Qt::NoModifier);
    // Row 1 is on from the press, so only 2 and 3 are news. A drag reports changes, unlike a
    // click, which repeats rows that are already on.
    EXPECT_EQ(selection.dragOver(IndexSet(IndexRange { 1, 3 })), (Reports { { 1, { 2, 3 } } }));
    EXPECT_EQ(selection.dragOver(IndexSet(IndexRange { 1, 2 })), (Reports { { 0, { 3 } } }));
    EXPECT_EQ(selection.onRows(), (IndexSet { 1, 2 }));
    EXPECT_TRUE(selection.dragOver(IndexSet(IndexRange { 1, 2 })).empty());
}

TEST(ThreeStateSelectionTest, DragAfterCtrlClickThatTurnedARowOffOnlyTurnsRowsOff)
{
    auto selection = rows(6, { 1, 2, 3, 4 });
    // Row 1 was on, so this press turns it off and sets the drag to turning off.
    selection.press(1, Qt::ControlModifier);
    EXPECT_EQ(selection.dragOver(IndexSet(IndexRange { 1, 3 })), (Reports { { 0, { 2, 3 } } }));
    // Leaving rows again keeps them off; nothing turns on.
    EXPECT_TRUE(selection.dragOver(IndexSet { 1 }).empty());
    // Row 4 stays on because the drag never covered it; 2 and 3 stay off after being left.
    EXPECT_EQ(selection.onRows(), (IndexSet { 4 }));
}

TEST(ThreeStateSelectionTest, SelectAllAndDeselectAllReportEveryRowButOwnerStatesReportNothing)
{
    auto selection = rows(3, {}, { 1 });
    // The reports name every row, even one already in the wanted state, and the mixed row 1
    // becomes plain on.
    EXPECT_EQ(selection.selectAll(), (Reports { { 1, { 0, 1, 2 } } }));
    EXPECT_TRUE(selection.mixedRows().isEmpty());
    EXPECT_EQ(selection.deselectAll(), (Reports { { 0, { 0, 1, 2 } } }));
    EXPECT_TRUE(selection.onRows().isEmpty());

    // A row in both sets counts as on and leaves the mixed set.
    selection.setStates({ 0, 1 }, { 1, 2 });
    EXPECT_EQ(selection.stateOf(0), 1);
    EXPECT_EQ(selection.stateOf(1), 1);
    EXPECT_EQ(selection.stateOf(2), -1);
    EXPECT_EQ(selection.mixedRows(), (IndexSet { 2 }));
    // Turning a mixed row on this way also takes it out of the mixed set, so that no row is in
    // both.
    selection.setOnState({ 2 });
    EXPECT_EQ(selection.stateOf(2), 1);
    EXPECT_TRUE(selection.mixedRows().isEmpty());
}

// The anchor never names a row that is gone: after rows are removed a
// Shift-click reports only rows that exist.
TEST(ThreeStateSelectionTest, AnchorAndMarksAreClampedWhenRowsGo)
{
    auto selection = rows(10, { 8, 9 }, { 7 });
    // Turns row 9 off but leaves the anchor on it, which the smaller row count then has to pull
    // back to the last row, 3.
    selection.press(9, Qt::ControlModifier);
    selection.setRowCount(4);
    EXPECT_EQ(selection.anchor(), 3);
    EXPECT_TRUE(selection.onRows().isEmpty());
    EXPECT_TRUE(selection.mixedRows().isEmpty());
    EXPECT_EQ(selection.press(1, Qt::ShiftModifier), (Reports { { 1, { 1, 2, 3 } } }));
    // Only row 2 fits in four rows; 12 and 15 are dropped rather than clamped to row 3.
    selection.setStates({ 2, 12 }, { 15 });
    EXPECT_EQ(selection.onRows(), (IndexSet { 2 }));
    EXPECT_TRUE(selection.mixedRows().isEmpty());

    // With no rows the anchor rests at 0 although no such row exists, so a press there must return
    // no reports at all.
    selection.setRowCount(0);
    EXPECT_EQ(selection.anchor(), 0);
    EXPECT_EQ(selection.press(0, Qt::ShiftModifier), Reports {});
}

} // namespace
} // namespace qy
