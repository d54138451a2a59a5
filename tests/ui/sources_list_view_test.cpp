/*
 * Exercises the sources list as a whole: a small model serves row states, the delegate draws them
 * and answers clicks on a row's controls, and the table view keeps the marks, the hover and the
 * drop positions. A fixture shows the three together in a window, and the tests send mouse, key
 * and help events to the view's viewport. A click first belongs to the control under it; elsewhere
 * on the row it changes the marks. The tests therefore watch the view's stateSet signal beside the
 * delegate's own signals, to see that one click doesn't do both. Rows are addressed by their place
 * in sampleRows, so their order matters.
 */
#include "ui/source_cell_delegate.h"
#include "ui/source_row_state.h"
#include "ui/three_state_table_view.h"

#include "support/event_loop.h"
#include "support/screenshot.h"

#include <QAbstractListModel>
#include <QHelpEvent>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QVariantAnimation>
#include <gtest/gtest.h>

namespace qy {
namespace {

// Rows given as values, as the sources model serves them.
class RowsModel : public QAbstractListModel {
public:
    explicit RowsModel(std::vector<SourceRowState> rows) : m_rows(std::move(rows)) { }
    // A flat list: a valid parent is a row, and rows have no children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Hands out a pointer to the stored row instead of a copy. It holds only while the model
        // lives and its vector keeps its storage, which is why rows are changed in place and none
        // are added or removed after construction.
        if (role == SourceRowStateRole)
            return QVariant::fromValue(&m_rows[size_t(index.row())]);
        if (role == Qt::ToolTipRole)
            return m_rows[size_t(index.row())].path;
        return role == Qt::DisplayRole ? QVariant(m_rows[size_t(index.row())].name) : QVariant();
    }
    void setScanning(int row, bool scanning)
    {
        m_rows[size_t(row)].scanning = scanning;
        // The pointer served for the row stays the same when its contents change, so this signal
        // is what tells the view to look again.
        emit dataChanged(index(row), index(row));
    }

private:
    std::vector<SourceRowState> m_rows;
};

// The values act as shares of the total, and the sample rows keep their sum below 1: the first has
// 0.22 + 0.08 + 0.12 + 0.05 = 0.47. Only render media can be given a deleted share here.
BarGraphValues bar(double hq, double proxy, double render, double deletedRender = 0)
{
    BarGraphValues values;
    values.totalSize = 1'000'000'000;
    values.kept[GeneratedMediaKind::HQ] = hq;
    values.kept[GeneratedMediaKind::Proxy] = proxy;
    values.kept[GeneratedMediaKind::Render] = render;
    values.deleted[GeneratedMediaKind::Render] = deletedRender;
    return values;
}

// Sets the texts and the icon. The remaining fields keep the defaults of SourceRowState, so
// callers change just what makes a row special.
SourceRowState row(const QString& name, const QString& info, const QString& gain, const QString& path,
    SourceRowState::Icon icon)
{
    SourceRowState state;
    state.name = name;
    state.info = info;
    state.gain = gain;
    state.path = path;
    state.icon = icon;
    return state;
}

// The tests rely on this order: 0 can be scanned, 1 is being scanned, 2 is a folder with a long
// name, 3 is disconnected, 4 is missing, and 5 is a network drive that is switched off. Six rows
// also fix the ranges and the last drop position expected below.
std::vector<SourceRowState> sampleRows()
{
    SourceRowState startup = row("System", "Free: 212.4 GB", "Gain: 3.2 GB", "/", SourceRowState::Icon::Drive);
    startup.showsScanButton = true;
    startup.barGraph = bar(0.22, 0.08, 0.12, 0.05);
    SourceRowState rushes = row("Rushes", "Free: 1.21 TB", "", "/media/editor/Rushes", SourceRowState::Icon::Drive);
    rushes.showsScanButton = true;
    rushes.scanning = true;
    rushes.barGraph = bar(0.4, 0.1, 0.05);
    SourceRowState client = row("Client Jobs 2024 With A Very Long Folder Name", "Rushes", "",
        "/media/editor/Rushes/Client Jobs", SourceRowState::Icon::Folder);
    client.showsScanButton = true;
    client.barGraph = bar(0.1, 0.3, 0.0);
    SourceRowState archive = row("Archive", "", "", "/media/editor/Archive", SourceRowState::Icon::Drive);
    archive.pictogram = "picto-disconnected";
    archive.accessible = false;
    archive.barGraph = bar(0.3, 0.0, 0.2);
    // This row gets neither a scan button nor a bar graph.
    SourceRowState gone = row("Old Projects", "Rushes", "", "/media/editor/Rushes/Old Projects",
        SourceRowState::Icon::Folder);
    gone.pictogram = "picto-dossier-introuvable";
    gone.accessible = false;
    SourceRowState nas = row("Studio NAS", "", "", "/mnt/nas", SourceRowState::Icon::NetworkDrive);
    nas.showsScanButton = true;
    // Being off is what makes a click on this row's check box ask to turn it on.
    nas.active = false;
    nas.accessible = false;
    return { startup, rushes, client, archive, gone, nas };
}

// Builds a fresh model, view and delegate for each test and shows them, since row rectangles are
// read from the view as laid out. The window owns the view as its central widget, and the view
// owns the delegate as its parent.
class SourcesListViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = std::make_unique<RowsModel>(sampleRows());
        window.resize(280, 420);
        view = new ThreeStateTableView;
        delegate = new SourceCellDelegate(view);
        view->setItemDelegate(delegate);
        view->setModel(model.get());
        window.setCentralWidget(view);
        window.show();
        // A fatal failure in SetUp keeps the test body from running, so the tests can count on an
        // exposed window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Gives a point at mid-height of a row, in viewport coordinates. The tests of the marks need
    // an x that hits none of the row's controls, and the default of 60 serves for that.
    QPoint rowPoint(int row, int x = 60) const
    {
        return { x, view->visualRect(model->index(row)).center().y() };
    }

    // Declared before the window, so it is destroyed after it and outlives the view that reads
    // from it.
    std::unique_ptr<RowsModel> model;
    QMainWindow window;
    ThreeStateTableView* view = nullptr;
    SourceCellDelegate* delegate = nullptr;
};

TEST_F(SourcesListViewTest, PictureOfOnlineOfflineAndMissingSourcesInEveryMark)
{
    // Spreads the marks so that one picture shows many of them: rows 0 and 5 on, row 2 in the
    // second set, rows 2 and 3 highlighted, and row 4 fading out.
    view->setOnStateIndexes({ 0, 5 }, { 2 });
    view->setHighlightedRows({ 2, 3 });
    view->flashIndexesFromOnToOffState({ 4 });
    // The fade held a third of the way through for the picture: a loaded
    // machine could otherwise be past its end before the first frame.
    auto* fade = view->findChild<QVariantAnimation*>();
    // The animation is found by its type among the view's children, so it must already exist once
    // the flash has been asked for.
    ASSERT_TRUE(fade);
    // Paused before the time is set, so the clock can't move it on while the picture is taken.
    fade->pause();
    fade->setCurrentTime(ThreeStateTableView::FadeMs / 3);
    EXPECT_GT(view->transitionalPercentage(4), 0.0);
    EXPECT_LT(view->transitionalPercentage(4), 1.0);
    EXPECT_FALSE(test::saveScreenshot(&window).isEmpty());
    fade->resume();
    // Once resumed, the fade must run to its end by itself and leave the row off.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->transitionalPercentage(4) == 0.0; }, test::DeadlineMs));
    EXPECT_EQ(view->stateForRow(4), 0);
}

TEST_F(SourcesListViewTest, ClicksOnRowsSetTheMarksAndReportThem)
{
    QSignalSpy reports(view, &ThreeStateTableView::stateSet);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rowPoint(1));
    ASSERT_EQ(reports.count(), 1);
    EXPECT_EQ(reports[0][0].toInt(), 1);
    // A report carries the new state and the set of rows it applies to; here state 1 for row 1
    // alone.
    EXPECT_EQ(reports[0][1].value<IndexSet>(), IndexSet { 1 });
    EXPECT_EQ(view->currentIndex().row(), 1);

    // Ctrl adds row 3 and keeps row 1. Shift then extends from row 3 to row 5, which also turns on
    // row 4 between them. A second Ctrl click takes row 4 out again.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, rowPoint(3));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, rowPoint(5));
    EXPECT_EQ(view->onStateIndexes(), (IndexSet { 1, 3, 4, 5 }));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, rowPoint(4));
    EXPECT_EQ(view->stateForRow(4), 0);

    // Below the last row: every row off.
    reports.clear();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(60, view->viewport()->height() - 5));
    ASSERT_EQ(reports.count(), 1);
    EXPECT_EQ(reports[0][0].toInt(), 0);
    // The range covers rows 0 to 5, so the report names every row, including row 4, which was
    // already off.
    EXPECT_EQ(reports[0][1].value<IndexSet>(), IndexSet(IndexRange { 0, 6 }));
    EXPECT_TRUE(view->onStateIndexes().isEmpty());

    // The keyboard: Ctrl+A turns every row on, space toggles the focused row.
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view->onStateIndexes(), IndexSet(IndexRange { 0, 6 }));
    // Space acts on the current row, and row 2 is on after Ctrl+A, so the key turns it off.
    view->setCurrentIndex(model->index(2));
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_EQ(view->stateForRow(2), 0);
}

TEST_F(SourcesListViewTest, CtrlDragTurnsCoveredRowsOn)
{
    QSignalSpy reports(view, &ThreeStateTableView::stateSet);
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::ControlModifier, rowPoint(1));
    // Built by hand so that the move carries the held left button and Ctrl. A move is caused by no
    // button of its own, hence NoButton beside it.
    QMouseEvent move(QEvent::MouseMove, rowPoint(3), view->viewport()->mapToGlobal(rowPoint(3)), Qt::NoButton,
        Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(view->viewport(), &move);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::ControlModifier, rowPoint(3));
    // The pointer jumps from row 1 to row 3 in a single move, and row 2 between them must be
    // turned on as well.
    EXPECT_EQ(view->onStateIndexes(), (IndexSet { 1, 2, 3 }));
    // Three rows turned on with two reports: rows passed over in one move are not reported one by
    // one.
    EXPECT_EQ(reports.count(), 2);
}

TEST_F(SourcesListViewTest, TheScanButtonAsksForTheScanWithoutTouchingTheMarks)
{
    QSignalSpy reports(view, &ThreeStateTableView::stateSet);
    QSignalSpy start(delegate, &SourceCellDelegate::startScanClicked);
    QSignalSpy cancel(delegate, &SourceCellDelegate::cancelScanClicked);
    const QRect row0 = view->visualRect(model->index(0));
    // The button's place is computed from the row's rectangle, so the test doesn't repeat the
    // delegate's layout numbers.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, SourceCellDelegate::scanButtonRect(row0).center());
    ASSERT_EQ(start.count(), 1);
    EXPECT_EQ(start[0][0].value<QModelIndex>().row(), 0);
    const QRect row1 = view->visualRect(model->index(1));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, SourceCellDelegate::scanButtonRect(row1).center());
    EXPECT_EQ(cancel.count(), 1) << "row 1 is being scanned";
    // Offline and missing sources show no button: a click there is a click on the row.
    const QRect row3 = view->visualRect(model->index(3));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, SourceCellDelegate::scanButtonRect(row3).center());
    EXPECT_EQ(start.count(), 1);
    // This first report comes from the click on row 3, so the two clicks on scan buttons before it
    // left the marks alone.
    ASSERT_EQ(reports.count(), 1);
    EXPECT_EQ(view->onStateIndexes(), IndexSet { 3 });

    // The check box turns the source on or off, passing the modifiers on.
    QSignalSpy active(delegate, &SourceCellDelegate::activeClicked);
    const QRect row5 = view->visualRect(model->index(5));
    QTest::mouseClick(
        view->viewport(), Qt::LeftButton, Qt::AltModifier, SourceCellDelegate::checkBoxRect(row5).center());
    ASSERT_EQ(active.count(), 1);
    EXPECT_EQ(active[0][0].value<QModelIndex>().row(), 5);
    EXPECT_TRUE(active[0][1].toBool()) << "the source is off: the click turns it on";
    EXPECT_EQ(active[0][2].value<Qt::KeyboardModifiers>(), Qt::AltModifier);
    // Still the one report from row 3: the check box took the click for itself.
    EXPECT_EQ(reports.count(), 1);

    // The bar graph asks for the sizes beside it, offline sources' too.
    QSignalSpy bars(delegate, &SourceCellDelegate::barGraphClicked);
    for (int row : { 0, 3 }) {
        const QRect bar = SourceCellDelegate::barGraphRect(view->visualRect(model->index(row)));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, bar.center());
        ASSERT_EQ(bars.count(), 1) << row;
        EXPECT_EQ(bars[0][0].value<QModelIndex>().row(), row);
        // The signal carries the bar's rectangle in viewport coordinates, equal to the one
        // computed from the row, so a receiver can place something beside it.
        EXPECT_EQ(bars[0][1].toRect(), bar);
        // Emptied for each row, so the count of 1 and the index 0 hold on both passes.
        bars.clear();
    }
    EXPECT_EQ(reports.count(), 1);
    EXPECT_EQ(view->onStateIndexes(), IndexSet { 3 });

    // The pointer over a scanning row's button: the stop picture stands still.
    model->setScanning(2, true);
    const QPoint overButton = SourceCellDelegate::scanButtonRect(view->visualRect(model->index(2))).center();
    QTest::mouseMove(view->viewport(), overButton);
    // The hover is waited for, as the move may reach the view only once the event loop runs.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->hoveredRow() == 2; }, test::DeadlineMs));
    EXPECT_FALSE(test::saveScreenshot(&window, "hover").isEmpty());
}

// Long names, volume names and gains in the pane at its width and narrower
// (as it slides in or out): each text is cut short with an ellipsis, never
// over another, and a text cut short shows itself whole as its tip.
TEST_F(SourcesListViewTest, LongTextsAreCutShortAndShowThemselvesWholeAsTips)
{
    // Both the name and the volume name are too long for the pane, and there is a gain as well, so
    // every text on the row competes for room.
    SourceRowState folder = row("Smith & Jones Wedding – Ceremony, Reception and Speeches",
        "Production RAID 2024 – Main Storage Array", "Gain: 312.4 GB",
        "/media/editor/Production RAID 2024/Smith & Jones Wedding", SourceRowState::Icon::Folder);
    folder.showsScanButton = true;
    folder.barGraph = bar(0.3, 0.2, 0.1, 0.1);
    SourceRowState volume = row("Production RAID 2024 – Main Storage Array", "Free: 12.45 TB",
        "Gain: 1.21 TB", "/media/editor/Production RAID 2024", SourceRowState::Icon::Drive);
    volume.showsScanButton = true;
    volume.barGraph = bar(0.4, 0.1, 0.05);
    SourceRowState shortOne = row("Rushes", "Free: 1.21 TB", "", "/media/editor/Rushes", SourceRowState::Icon::Drive);
    shortOne.barGraph = bar(0.2, 0.1, 0.0);
    RowsModel longRows({ folder, volume, shortOne });
    window.resize(270, 420); // the pane's width in the window
    // The view doesn't take ownership of this local model, so the fixture's model is put back at
    // the end of the test.
    view->setModel(&longRows);
    view->setOnStateIndexes({ 1 }, {});

    // Asks for the tip at a point given from the bar graph's left edge and the row's top. The
    // previous tip is hidden and waited out first, so the text returned belongs to this request;
    // an empty string means no tip was shown.
    auto tipAt = [&](int rowIndex, int x, int y) {
        const QRect rect = view->visualRect(longRows.index(rowIndex));
        const QPoint pos(SourceCellDelegate::barGraphRect(rect).left() + x, rect.top() + y);
        QToolTip::hideText();
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, test::DeadlineMs));
        QHelpEvent help(QEvent::ToolTip, pos, view->viewport()->mapToGlobal(pos));
        QApplication::sendEvent(view->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // Distances from the top of a row that land on the name and on the line below it.
    constexpr int kNameY = 14;
    constexpr int kSecondLineY = 30;
    struct Case {
        const char* what;
        int row;
        int y;
        QString tip;
    };
    // A cut name shows itself and its path on two lines, and a cut volume name shows only itself.
    // A text that fits has nothing to add, so the tip is the path.
    const Case cases[] = {
        { "a cut name, with its path", 0, kNameY,
          "Smith & Jones Wedding – Ceremony, Reception and Speeches\n"
          "/media/editor/Production RAID 2024/Smith & Jones Wedding" },
        { "a cut volume name", 0, kSecondLineY, "Production RAID 2024 – Main Storage Array" },
        { "a name that fits shows the path", 2, kNameY, "/media/editor/Rushes" },
        { "an info that fits shows the path", 2, kSecondLineY, "/media/editor/Rushes" },
    };
    // The layout follows the resize later, and the row must be 270 wide before texts are cut for
    // that width.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->visualRect(longRows.index(0)).width() == 270; }, test::DeadlineMs));
    for (const Case& c : cases)
        EXPECT_EQ(tipAt(c.row, 3, c.y), c.tip) << c.what;
    EXPECT_FALSE(test::saveScreenshot(&window, "270").isEmpty());

    // Narrower still (the pane sliding in or out), the gain itself is cut.
    window.resize(150, 420);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->visualRect(longRows.index(1)).width() <= 150; }, test::DeadlineMs));
    // The gain stands at the right end of the row, so the point is 3 short of the bar's right
    // edge. tipAt adds the bar's left edge itself.
    const int gainX = SourceCellDelegate::barGraphRect(view->visualRect(longRows.index(1))).width() - 3;
    EXPECT_EQ(tipAt(1, gainX, kSecondLineY), "Gain: 1.21 TB");
    EXPECT_FALSE(test::saveScreenshot(&window, "150").isEmpty());
    // The view outlives longRows, so it has to let go of that model before the test returns.
    view->setModel(model.get());
}

TEST_F(SourcesListViewTest, HoverIsReportedPerRowAndMenusOnlyOverRows)
{
    QSignalSpy entered(view, &ThreeStateTableView::rowEntered);
    QSignalSpy exited(view, &ThreeStateTableView::rowExited);
    QSignalSpy menus(view, &ThreeStateTableView::contextMenuRequested);
    QTest::mouseMove(view->viewport(), rowPoint(0));
    QTest::mouseMove(view->viewport(), rowPoint(0, 90));
    QTest::mouseMove(view->viewport(), rowPoint(2));
    // Three moves enter two rows: the second stays within row 0 and reports nothing, and the third
    // leaves row 0 for row 2.
    EXPECT_EQ(entered.count(), 2);
    EXPECT_EQ(exited.count(), 1);
    EXPECT_EQ(exited[0][0].toInt(), 0);

    QContextMenuEvent onRow(QContextMenuEvent::Mouse, rowPoint(2), view->viewport()->mapToGlobal(rowPoint(2)));
    QApplication::sendEvent(view->viewport(), &onRow);
    const QPoint empty(60, view->viewport()->height() - 4);
    QContextMenuEvent onNothing(QContextMenuEvent::Mouse, empty, view->viewport()->mapToGlobal(empty));
    QApplication::sendEvent(view->viewport(), &onNothing);
    // Two menu events were sent, but the one below the last row is dropped, so the single request
    // names row 2.
    ASSERT_EQ(menus.count(), 1);
    EXPECT_EQ(menus[0][0].toInt(), 2);
}

TEST_F(SourcesListViewTest, DropsGoAboveTheRowAndDragsOutsideEveryWindowRemove)
{
    const QRect row2 = view->visualRect(model->index(2));
    // The result is the row to insert before. The top and the middle of row 2 give 2, its bottom
    // edge gives 3, and the empty space below gives 6, which is the end of the six rows.
    EXPECT_EQ(view->dropRowAt(row2.topLeft() + QPoint(5, 2)), 2);
    EXPECT_EQ(view->dropRowAt(row2.center()), 2) << "a drop on a row goes above it";
    EXPECT_EQ(view->dropRowAt(QPoint(5, row2.bottom() - 2)), 3);
    EXPECT_EQ(view->dropRowAt(QPoint(5, view->viewport()->height() - 2)), 6);

    window.move(100, 100);
    // Read after the move, so the points inside and outside the frame match where the window now
    // stands.
    const QRect frame = window.frameGeometry();
    EXPECT_FALSE(ThreeStateTableView::dragEndedOutsideWindows(Qt::IgnoreAction, frame.center()))
        << "the list takes drops: its window keeps the source";
    // A source counts as dragged out only when both hold: no target took the drop, and it ended
    // outside the windows. The first point fails the second condition, and the move action fails
    // the first.
    EXPECT_TRUE(ThreeStateTableView::dragEndedOutsideWindows(Qt::IgnoreAction, frame.bottomRight() + QPoint(40, 40)));
    EXPECT_FALSE(ThreeStateTableView::dragEndedOutsideWindows(Qt::MoveAction, frame.bottomRight() + QPoint(40, 40)))
        << "taken by someone";
}

} // namespace
} // namespace qy
