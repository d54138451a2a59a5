#include "ui/library_outline_view.h"

#include "model/media_link_info.h"
#include "outline_test_model.h"
#include "platform/keyboard_focus.h"
#include "support/event_loop.h"
#include "support/screenshot.h"
#include "ui/outline_columns.h"
#include "ui/segmented_control.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTest>
#include <gtest/gtest.h>

namespace qy {
namespace {

using namespace test;

// An outline of every kind of row, grouped as the window groups them.
struct Fixture {
    explicit Fixture(Reach reach = Reach::Online)
    {
        library = model.add(libraryRow(QStringLiteral("Wedding 2026"), reach), LibraryCellType::Library,
                            RowGroupType::Head);
        event = model.add(eventRow(QStringLiteral("Ceremony"), reach), LibraryCellType::Event, RowGroupType::Member,
                          library);
        project = model.add(projectRow(QStringLiteral("Ceremony edit v3"), reach), LibraryCellType::Project,
                            RowGroupType::Member, event);
        cache = model.add(cacheRow(QStringLiteral("Wedding 2026 Cache"), reach), LibraryCellType::Cache,
                          RowGroupType::Member);
        model.add(eventRow(QStringLiteral("Ceremony"), reach, true), LibraryCellType::CacheEvent,
                  RowGroupType::Member, cache);
        mediaFolder = model.add(mediaFolderRow(QStringLiteral("Wedding Media"), reach), LibraryCellType::MediaFolder,
                                RowGroupType::Member);
        model.add(mediaFolderEventRow(QStringLiteral("Ceremony"), reach), LibraryCellType::MediaFolderEvent,
                  RowGroupType::Member, mediaFolder);
        model.add(externalMediaRow(QStringLiteral("External media files"), reach), LibraryCellType::ExternalMedia,
                  RowGroupType::Last);
        second = model.add(libraryRow(QStringLiteral("Commercial – Spring Campaign"), reach),
                           LibraryCellType::Library, RowGroupType::Single);
        model.add(eventRow(QStringLiteral("Day 1"), reach), LibraryCellType::Event, RowGroupType::Single, second);
        model.add(placeholderRow(QStringLiteral("Documentary Cache")), LibraryCellType::Placeholder,
                  RowGroupType::Single);
        view.setModel(&model);
        view.resize(1280, 560);
        view.cellDelegate()->setAnimated(false);
        view.setBiggestSize(640ull * 1000 * 1000 * 1000);
        view.expandAll();
    }
    QPoint centreOf(QStandardItem* item, QRect (*part)(const OutlineColumns::CellGeometry&))
    {
        const QModelIndex index = model.indexFromItem(item);
        const QStyleOptionViewItem option = view.rowOption(index);
        return part(OutlineColumns::cell(LibraryCellDelegate::cellType(index), option.rect)).center();
    }
    void click(const QPoint& pos, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, modifiers, pos);
    }

    OutlineTestModel model;
    LibraryOutlineView view;
    QStandardItem* library = nullptr;
    QStandardItem* event = nullptr;
    QStandardItem* project = nullptr;
    QStandardItem* cache = nullptr;
    QStandardItem* mediaFolder = nullptr;
    QStandardItem* second = nullptr;
};

QRect hqBox(const OutlineColumns::CellGeometry& g) { return g.checkboxes[GeneratedMediaKind::HQ]; }
QRect renderBox(const OutlineColumns::CellGeometry& g) { return g.checkboxes[GeneratedMediaKind::Render]; }
QRect disclosure(const OutlineColumns::CellGeometry& g) { return g.disclosure; }
QRect exportsButton(const OutlineColumns::CellGeometry& g) { return g.exports; }
QRect nameField(const OutlineColumns::CellGeometry& g) { return g.name; }

TEST(LibraryOutlineViewTest, ClicksOnCheckBoxesAskForTheNextStateWithoutSelecting)
{
    Fixture f;
    QSignalSpy clicked(&f.view, &LibraryOutlineView::checkboxClicked);
    f.click(f.centreOf(f.library, renderBox)); // ticked: goes off
    f.click(f.centreOf(f.library, hqBox));     // mixed: goes on
    f.click(f.centreOf(f.event, hqBox));       // off: goes on
    ASSERT_EQ(clicked.size(), 3);
    EXPECT_EQ(clicked[0][0].toModelIndex(), f.model.indexFromItem(f.library));
    EXPECT_EQ(clicked[0][1].value<GeneratedMediaKind>(), GeneratedMediaKind::Render);
    EXPECT_EQ(clicked[0][2].toInt(), 0);
    EXPECT_EQ(clicked[1][2].toInt(), 1);
    EXPECT_EQ(clicked[2][1].value<GeneratedMediaKind>(), GeneratedMediaKind::HQ);
    EXPECT_EQ(clicked[2][2].toInt(), 1);
    EXPECT_TRUE(f.view.selectionModel()->selectedIndexes().isEmpty());

    // A click on the name selects the row.
    f.click(f.centreOf(f.event, nameField));
    EXPECT_TRUE(f.view.selectionModel()->isSelected(f.model.indexFromItem(f.event)));
}

TEST(LibraryOutlineViewTest, AReleaseAwayFromThePressedControlDoesNothing)
{
    Fixture f;
    QSignalSpy clicked(&f.view, &LibraryOutlineView::checkboxClicked);
    QSignalSpy exports(&f.view, &LibraryOutlineView::exportsClicked);
    QTest::mousePress(f.view.viewport(), Qt::LeftButton, {}, f.centreOf(f.library, hqBox));
    QTest::mouseRelease(f.view.viewport(), Qt::LeftButton, {}, f.centreOf(f.library, renderBox));
    EXPECT_EQ(clicked.size(), 0);
    f.click(f.centreOf(f.project, exportsButton));
    ASSERT_EQ(exports.size(), 1);
    EXPECT_EQ(exports[0][0].toModelIndex(), f.model.indexFromItem(f.project));
}

TEST(LibraryOutlineViewTest, TheDisclosureExpandsUnlessTheGuardRefuses)
{
    Fixture f;
    const QModelIndex second = f.model.indexFromItem(f.second);
    f.view.collapseAll();
    f.click(f.centreOf(f.second, disclosure));
    EXPECT_TRUE(f.view.isExpanded(second));
    f.click(f.centreOf(f.second, disclosure));
    EXPECT_FALSE(f.view.isExpanded(second));
    f.view.setExpansionGuard([](const QModelIndex&) { return false; });
    f.click(f.centreOf(f.second, disclosure));
    EXPECT_FALSE(f.view.isExpanded(second));
}

TEST(LibraryOutlineViewTest, RememberedExpansionComesBackWhenRowsArrive)
{
    OutlineTestModel model;
    LibraryOutlineView view;
    view.setModel(&model);
    QAbstractItemModelTester tester(&model);
    QStandardItem* library = model.add(libraryRow(QStringLiteral("A")), LibraryCellType::Library);
    QStandardItem* event = model.add(eventRow(QStringLiteral("E")), LibraryCellType::Event, RowGroupType::None,
                                     library);
    model.add(projectRow(QStringLiteral("P")), LibraryCellType::Project, RowGroupType::None, event);
    QStandardItem* closed = model.add(libraryRow(QStringLiteral("B")), LibraryCellType::Library);
    model.add(eventRow(QStringLiteral("F")), LibraryCellType::Event, RowGroupType::None, closed);
    library->setData(true, RowExpandedRole);
    event->setData(true, RowExpandedRole);

    // A rebuild of the whole list, as the window's model does it.
    model.rebuild();
    EXPECT_TRUE(view.isExpanded(model.indexFromItem(library)));
    EXPECT_TRUE(view.isExpanded(model.indexFromItem(event)));
    EXPECT_FALSE(view.isExpanded(model.indexFromItem(closed)));

    // A library arriving with an expanded flag opens with its children.
    RowState late = libraryRow(QStringLiteral("C"));
    auto* parent = new QStandardItem;
    parent->setData(QVariant::fromValue<const RowState*>(&late), RowStateRole);
    parent->setData(true, RowExpandedRole);
    auto* child = new QStandardItem;
    child->setData(QVariant::fromValue<const RowState*>(&late), RowStateRole);
    parent->appendRow(child);
    model.appendRow(parent);
    EXPECT_TRUE(view.isExpanded(model.indexFromItem(parent)));
}

TEST(LibraryOutlineViewTest, KeyboardReachesTheControlsOfTheCurrentRow)
{
    Fixture f;
    f.view.show();
    f.view.setFocus();
    QSignalSpy clicked(&f.view, &LibraryOutlineView::checkboxClicked);
    QSignalSpy links(&f.view, &LibraryOutlineView::linkClicked);
    f.view.setCurrentIndex(f.model.indexFromItem(f.event));

    // Tab walks the row's controls: first the links of the info text.
    QTest::keyClick(&f.view, Qt::Key_Tab);
    QTest::keyClick(&f.view, Qt::Key_Return);
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0][1].toInt(), 0);
    QTest::keyClick(&f.view, Qt::Key_Tab);
    QTest::keyClick(&f.view, Qt::Key_Space);
    ASSERT_EQ(links.size(), 2);
    EXPECT_EQ(links[1][1].toInt(), 2);
    // Shift+Tab goes back; past the first control the keyboard leaves the row's controls.
    QTest::keyClick(&f.view, Qt::Key_Backtab);
    QTest::keyClick(&f.view, Qt::Key_Backtab);

    // Space on a row with no chosen control ticks its first check box.
    f.view.setCurrentIndex(f.model.indexFromItem(f.mediaFolder));
    QTest::keyClick(&f.view, Qt::Key_Space);
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked[0][0].toModelIndex(), f.model.indexFromItem(f.mediaFolder));
    EXPECT_EQ(clicked[0][1].value<GeneratedMediaKind>(), GeneratedMediaKind::HQ);
    EXPECT_EQ(clicked[0][2].toInt(), 1);
    // Then Tab goes on to the next box.
    QTest::keyClick(&f.view, Qt::Key_Tab);
    QTest::keyClick(&f.view, Qt::Key_Space);
    ASSERT_EQ(clicked.size(), 2);
    EXPECT_EQ(clicked[1][1].value<GeneratedMediaKind>(), GeneratedMediaKind::Proxy);
    EXPECT_EQ(clicked[1][2].toInt(), 0);
    qy::test::saveScreenshot(&f.view, QStringLiteral("focused-link"));
}

// Tab walks a row's controls left to right as they stand, and never stops on
// a greyed one: an event with nothing exported greys its exports button, an
// offline library its boxes.
TEST(LibraryOutlineViewTest, TabWalksARowLeftToRightPastGreyedControls)
{
    Fixture f;
    RowState offline = libraryRow(QStringLiteral("Archive"), Reach::Offline);
    QStandardItem* archive = f.model.add(offline, LibraryCellType::Library, RowGroupType::Single);
    f.view.show();
    f.view.setFocus();
    for (QStandardItem* item : { f.event, archive, f.library }) {
        f.view.setCurrentIndex(f.model.indexFromItem(item));
        std::vector<RowHit> reached;
        for (int step = 0; step < 20; ++step) {
            QTest::keyClick(&f.view, Qt::Key_Tab);
            const RowHit hit = f.view.focusedControl();
            if (hit.control == RowControl::None)
                break;
            reached.push_back(hit);
        }
        const std::string row = item->data(Qt::DisplayRole).toString().toStdString() + " " + std::to_string(item->row());
        ASSERT_FALSE(reached.empty()) << row;
        const RowState* state = LibraryCellDelegate::rowState(f.model.indexFromItem(item));
        for (size_t i = 0; i < reached.size(); ++i) {
            EXPECT_TRUE(LibraryCellDelegate::isEnabled(*state, reached[i])) << row << " control " << i;
            if (i > 0) {
                EXPECT_LE(reached[i - 1].rect.left(), reached[i].rect.left()) << row << " control " << i;
            }
        }
        const auto reachedA = [&](RowControl control) {
            return std::any_of(reached.begin(), reached.end(), [control](const RowHit& hit) { return hit.control == control; });
        };
        if (item == f.event) {
            EXPECT_FALSE(reachedA(RowControl::Exports));
        }
        if (item == archive) {
            EXPECT_FALSE(reachedA(RowControl::Checkbox));
        }
    }
    // The greyed exports button does not light up under the pointer either.
    QSignalSpy entered(&f.view, &LibraryOutlineView::controlEntered);
    QTest::mouseMove(f.view.viewport(), f.centreOf(f.event, [](const OutlineColumns::CellGeometry& g) { return g.exports; }));
    EXPECT_TRUE(entered.isEmpty());
}

// Alt+1 to Alt+4 take the keyboard straight to a box of the current row, in
// the columns' order, where Space ticks it, from anywhere in the window: a
// field that has the keyboard never gets the digit. Left and Right still close
// and open the row. Without a current row nothing happens; a row whose box
// cannot be ticked says so and leaves the keyboard where it was.
TEST(LibraryOutlineViewTest, AltAndADigitGoToTheCurrentRowsBoxFromAnywhereInTheWindow)
{
    QWidget window;
    auto* field = new QLineEdit(&window);
    Fixture f;
    RowState offline = libraryRow(QStringLiteral("Archive"), Reach::Offline);
    QStandardItem* archive = f.model.add(offline, LibraryCellType::Library, RowGroupType::Single);
    f.view.setParent(&window);
    f.view.move(0, 30);
    window.resize(1280, 600);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QSignalSpy clicked(&f.view, &LibraryOutlineView::checkboxClicked);
    QSignalSpy unavailable(&f.view, &LibraryOutlineView::boxUnavailable);

    // No current row: the key does nothing, and types nothing.
    f.view.selectionModel()->clearCurrentIndex();
    field->setFocus(Qt::TabFocusReason);
    QTest::keyClick(field, Qt::Key_4, Qt::AltModifier);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->text(), QString());
    EXPECT_TRUE(unavailable.isEmpty());

    struct Case {
        Qt::Key key;
        GeneratedMediaKind kind;
    };
    const Case cases[] = {
        { Qt::Key_1, GeneratedMediaKind::HQ },
        { Qt::Key_2, GeneratedMediaKind::Proxy },
        { Qt::Key_3, GeneratedMediaKind::Flow },
        { Qt::Key_4, GeneratedMediaKind::Render },
    };
    const QModelIndex library = f.model.indexFromItem(f.second);
    for (const Case& c : cases) {
        f.view.setCurrentIndex(library);
        field->setFocus(Qt::TabFocusReason);
        QTest::keyClick(field, c.key, Qt::AltModifier);
        EXPECT_EQ(field->text(), QString()) << c.key;
        EXPECT_TRUE(f.view.hasFocus()) << c.key;
        EXPECT_TRUE(platform::showsFocusMark(&f.view)) << c.key;
        const RowHit hit = f.view.focusedControl();
        EXPECT_EQ(hit.control, RowControl::Checkbox) << c.key;
        EXPECT_EQ(hit.kind, c.kind) << c.key;
        QTest::keyClick(&f.view, Qt::Key_Space);
        ASSERT_FALSE(clicked.isEmpty());
        EXPECT_EQ(clicked.last()[0].toModelIndex(), library);
        EXPECT_EQ(clicked.last()[1].value<GeneratedMediaKind>(), c.kind);
        EXPECT_EQ(boxKey(c.kind), QKeySequence(Qt::ALT | c.key));
    }
    // From one box of the row to another, the outline keeping the keyboard.
    QTest::keyClick(&f.view, Qt::Key_2, Qt::AltModifier);
    EXPECT_EQ(f.view.focusedControl().kind, GeneratedMediaKind::Proxy);

    // After a click on a row the key still shows where the keyboard went.
    const QModelIndex wedding = f.model.indexFromItem(f.library);
    field->setFocus(Qt::TabFocusReason);
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.centreOf(f.library, nameField));
    ASSERT_EQ(f.view.currentIndex(), wedding);
    EXPECT_FALSE(platform::showsFocusMark(&f.view));
    QTest::keyClick(&f.view, Qt::Key_4, Qt::AltModifier);
    EXPECT_TRUE(platform::showsFocusMark(&f.view));
    qy::test::saveScreenshot(&f.view, QStringLiteral("render-box-focused"));
    QTest::keyClick(&f.view, Qt::Key_Left);
    EXPECT_FALSE(f.view.isExpanded(wedding));
    QTest::keyClick(&f.view, Qt::Key_Right);
    EXPECT_TRUE(f.view.isExpanded(wedding));

    // No box that can be ticked (an offline library): the key says so, and
    // the keyboard stays in the field.
    const qsizetype before = clicked.size();
    f.view.setCurrentIndex(f.model.indexFromItem(archive));
    field->setFocus(Qt::TabFocusReason);
    QTest::keyClick(field, Qt::Key_1, Qt::AltModifier);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(f.view.focusedControl().control, RowControl::None);
    ASSERT_EQ(unavailable.size(), 1);
    EXPECT_EQ(unavailable[0][0].toModelIndex(), f.model.indexFromItem(archive));
    EXPECT_EQ(unavailable[0][1].value<GeneratedMediaKind>(), GeneratedMediaKind::HQ);
    EXPECT_EQ(clicked.size(), before);
}

// The current row wears a ring while the outline has the keyboard, and only then.
TEST(LibraryOutlineViewTest, TheCurrentRowShowsTheKeyboard)
{
    Fixture f;
    f.view.show();
    f.view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.view));
    f.view.setCurrentIndex(f.model.indexFromItem(f.event));
    f.view.setFocus(Qt::TabFocusReason);
    const QImage with = f.view.grab().toImage();
    qy::test::saveScreenshot(&f.view, QStringLiteral("current-row"));
    f.view.clearFocus();
    const QImage without = f.view.grab().toImage();
    EXPECT_NE(with, without);
}

TEST(LibraryOutlineViewTest, MenusOnlyOverRows)
{
    Fixture f;
    QSignalSpy menus(&f.view, &LibraryOutlineView::menuRequested);
    const QPoint onRow = f.centreOf(f.library, nameField);
    QContextMenuEvent onRowEvent(QContextMenuEvent::Mouse, onRow, f.view.viewport()->mapToGlobal(onRow));
    QApplication::sendEvent(f.view.viewport(), &onRowEvent);
    const QPoint below(200, f.view.viewport()->height() - 3);
    ASSERT_FALSE(f.view.indexAt(below).isValid());
    QContextMenuEvent belowEvent(QContextMenuEvent::Mouse, below, f.view.viewport()->mapToGlobal(below));
    QApplication::sendEvent(f.view.viewport(), &belowEvent);
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus[0][0].toModelIndex(), f.model.indexFromItem(f.library));
}

TEST(LibraryOutlineViewTest, HoveringAControlReportsItAndHighlightsTheRow)
{
    Fixture f;
    f.view.show();
    QSignalSpy entered(&f.view, &LibraryOutlineView::controlEntered);
    QSignalSpy exited(&f.view, &LibraryOutlineView::controlExited);
    QSignalSpy hovered(&f.view, &LibraryOutlineView::rowHovered);
    QTest::mouseMove(f.view.viewport(), f.centreOf(f.library, exportsButton));
    ASSERT_EQ(entered.size(), 1);
    EXPECT_EQ(entered[0][1].value<RowControl>(), RowControl::Exports);
    EXPECT_EQ(hovered.size(), 1);
    qy::test::saveScreenshot(&f.view, QStringLiteral("hover-exports"));
    QTest::mouseMove(f.view.viewport(), f.centreOf(f.library, nameField));
    EXPECT_EQ(exited.size(), 1);
    EXPECT_EQ(hovered.size(), 1);
}

TEST(OutlineHeaderViewTest, SortHeadersKeepTheirDirectionUntilClickedAgain)
{
    Fixture f;
    f.view.show();
    OutlineHeaderView* header = f.view.outlineHeader();
    QSignalSpy sorts(header, &OutlineHeaderView::sortRequested);
    auto clickHeader = [&](OutlineSortKey key) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, header->sortHeaderRect(key).center());
    };
    clickHeader(OutlineSortKey::TotalSize); // first click: its current direction
    clickHeader(OutlineSortKey::TotalSize); // again: the other way
    clickHeader(OutlineSortKey::Name);      // another header: its own direction
    ASSERT_EQ(sorts.size(), 3);
    EXPECT_EQ(sorts[0][0].value<OutlineSortKey>(), OutlineSortKey::TotalSize);
    EXPECT_TRUE(sorts[0][1].toBool());
    EXPECT_FALSE(sorts[1][1].toBool());
    EXPECT_EQ(sorts[2][0].value<OutlineSortKey>(), OutlineSortKey::Name);
    EXPECT_TRUE(sorts[2][1].toBool());
    clickHeader(OutlineSortKey::TotalSize); // back to size: it remembers it was descending
    EXPECT_FALSE(sorts[3][1].toBool());

    // A release outside the pressed header does nothing.
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, header->sortHeaderRect(OutlineSortKey::Gain).center());
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {},
                        header->sortHeaderRect(OutlineSortKey::Modified).center());
    EXPECT_EQ(sorts.size(), 4);

    // A stored sort is shown without asking for one.
    header->setSortKey(OutlineSortKey::Modified, false);
    EXPECT_EQ(sorts.size(), 4);
    EXPECT_EQ(header->sortKey(), OutlineSortKey::Modified);
    qy::test::saveScreenshot(&f.view, QStringLiteral("sorted-by-modified-descending"));
}

TEST(OutlineHeaderViewTest, BarModeButtonsSwitchTheBars)
{
    Fixture f;
    f.view.show();
    OutlineHeaderView* header = f.view.outlineHeader();
    QSignalSpy modes(header, &OutlineHeaderView::barModeRequested);
    QObject::connect(header, &OutlineHeaderView::barModeRequested, &f.view, &LibraryOutlineView::setProportionalBars);
    // A click where a segment shows reaches the widget there, as the pointer's would.
    const auto clickSegment = [&](int segment) {
        SegmentedControl* modes = header->barModeControl();
        const QPoint point = modes->segmentRect(segment).center().toPoint() + modes->pos();
        QWidget* target = header->childAt(point);
        ASSERT_TRUE(target);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(header, point));
    };
    clickSegment(0);
    EXPECT_EQ(modes.size(), 0); // already equal bars
    clickSegment(1);
    ASSERT_EQ(modes.size(), 1);
    EXPECT_TRUE(modes[0][0].toBool());
    EXPECT_TRUE(f.view.cellDelegate()->proportionalBars());

    // The 96 GB cache's bar is now a fraction of the 640 GB of the biggest item.
    const QImage image = f.view.viewport()->grab().toImage();
    const QModelIndex cache = f.model.indexFromItem(f.cache);
    const QRect bar = OutlineColumns::cell(LibraryCellType::Cache, f.view.rowOption(cache).rect).barGraph;
    const double dpr = image.devicePixelRatio();
    const int y = static_cast<int>((bar.top() + bar.height() * 0.8) * dpr);
    const int shortEnd = static_cast<int>((bar.left() + 0.15 * bar.height() + (bar.width() - 0.3 * bar.height()) * (96.0 / 640 * 0.99 + 0.01) + 3) * dpr);
    EXPECT_EQ(image.pixelColor(shortEnd, y), QColor(46, 46, 46)); // the group box behind, no bar
    qy::test::saveScreenshot(&f.view, QStringLiteral("proportional"));
}

TEST(LibraryOutlineViewTest, AChangedBarMovesForATenthOfASecondAfterItsFirstValues)
{
    OutlineTestModel model;
    QStandardItem* item = model.add(libraryRow(QStringLiteral("A")), LibraryCellType::Library);
    model.state(item).barGraph = barValues(1000, {});
    LibraryOutlineView view;
    view.setModel(&model);
    view.resize(1280, 200);
    const QRect bar = OutlineColumns::cell(LibraryCellType::Library,
                                           view.rowOption(model.indexFromItem(item)).rect).barGraph;
    const QPoint middle(bar.left() + bar.width() / 2, bar.top() + bar.height() * 4 / 5);
    auto colourAtMiddle = [&] {
        const QImage image = view.viewport()->grab().toImage();
        return image.pixelColor(middle * image.devicePixelRatio());
    };
    // The first values show at once: all grey.
    const QColor grey = colourAtMiddle();
    EXPECT_GT(grey.red(), 120);
    EXPECT_EQ(grey.red(), grey.blue());

    QSignalSpy frames(view.cellDelegate(), &LibraryCellDelegate::animationFrame);
    model.state(item).barGraph = barValues(1000, { { GeneratedMediaKind::HQ, 1.0 } });
    emit model.dataChanged(model.indexFromItem(item), model.indexFromItem(item));
    EXPECT_EQ(colourAtMiddle(), grey); // still where it was
    EXPECT_TRUE(QTest::qWaitFor([&] { return colourAtMiddle().blue() > colourAtMiddle().red() + 40; }, test::DeadlineMs));
    // The view is also repainted by the animation's own frames, whether or not
    // one came before the grabs above reached the end.
    EXPECT_TRUE(QTest::qWaitFor([&] { return frames.size() > 0; }, test::DeadlineMs));
}

// Screenshots of every kind of row, online, offline and missing, in the dark
// palette of the window and in a light one.
TEST(LibraryOutlineViewTest, Screenshots)
{
    QPalette light = QApplication::style()->standardPalette();
    for (Reach reach : { Reach::Online, Reach::Offline, Reach::Missing }) {
        Fixture f(reach);
        f.view.selectionModel()->select(f.model.indexFromItem(f.event),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        const QString name = reach == Reach::Online ? QStringLiteral("online")
            : reach == Reach::Offline               ? QStringLiteral("offline")
                                                    : QStringLiteral("missing");
        f.view.show();
        EXPECT_FALSE(qy::test::saveScreenshot(&f.view, name).isEmpty());
        f.view.setPalette(light);
        f.view.header()->setPalette(light);
        EXPECT_FALSE(qy::test::saveScreenshot(&f.view, name + QStringLiteral("-light-palette")).isEmpty());
    }
}

} // namespace
} // namespace qy

namespace qy {
namespace {

TEST(LibraryOutlineViewTest, TheScrollBarLiesOverTheRowsAndFadesWhenIdle)
{
    Fixture f;
    f.view.resize(1280, 300);
    f.view.show();
    OverlayScrollBar* bar = f.view.overlayScrollBar();
    ASSERT_TRUE(bar->isVisible());
    // Along the right edge, below the header, over the rows.
    EXPECT_EQ(bar->geometry().right(), f.view.contentsRect().right());
    EXPECT_EQ(bar->geometry().top(), f.view.contentsRect().top() + f.view.outlineHeader()->height());
    EXPECT_EQ(f.view.viewport()->width(), f.view.contentsRect().width());
    EXPECT_EQ(bar->opacity(), 0.0);

    QElapsedTimer idle;
    idle.start();
    f.view.verticalScrollBar()->setValue(100);
    EXPECT_EQ(bar->value(), 100);
    EXPECT_EQ(bar->opacity(), 1.0);
    qy::test::saveScreenshot(&f.view, QStringLiteral("scrolled"));
    // It starts to fade after the delay, never sooner (a coarse timer may
    // fire up to 5 % early), and is gone soon after.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->opacity() < 1.0; }, test::DeadlineMs));
    EXPECT_GE(idle.elapsed(), OverlayScrollBar::kFadeDelayMs * 95 / 100);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->opacity() == 0.0; }, test::DeadlineMs));

    // Dragging the overlay scrolls the list.
    bar->setValue(40);
    EXPECT_EQ(f.view.verticalScrollBar()->value(), 40);
}

} // namespace
} // namespace qy

namespace qy {
namespace {

// A library being copied has its disclosure as the copy's cancel button,
// even with nothing inside to show: a click on it, the keys that open a row,
// and Space on it when Tab reached it past the progress bar all ask the
// guard, which refuses.
TEST(LibraryOutlineViewTest, ABusyRowsCancelButtonAsksTheGuardEvenWithoutChildren)
{
    OutlineTestModel model;
    RowState busy = libraryRow(QStringLiteral("Wedding 2026 - Moving library..."));
    busy.setDisclosureImages(QStringLiteral("picto-cancel"), QStringLiteral("picto-cancel"));
    busy.setOperation(QStringLiteral("Moving library..."));
    QStandardItem* item = model.add(busy, LibraryCellType::Library, RowGroupType::Single);
    item->setData(0.4, RowProgressRole);
    item->setData(QStringLiteral("Moving library..."), RowProgressTextRole);
    LibraryOutlineView view;
    view.setModel(&model);
    view.resize(1280, 120);
    view.show();
    view.setFocus();
    int asked = 0;
    view.setExpansionGuard([&asked](const QModelIndex&) {
        ++asked;
        return false;
    });
    const QModelIndex index = model.indexFromItem(item);
    const QRect button = OutlineColumns::cell(LibraryCellType::Library, view.rowOption(index).rect).disclosure;
    ASSERT_EQ(view.controlAt(button.center()).control, RowControl::Disclosure);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, button.center());
    EXPECT_EQ(asked, 1);
    view.setCurrentIndex(index);
    for (Qt::Key key : { Qt::Key_Right, Qt::Key_Plus, Qt::Key_Asterisk })
        QTest::keyClick(&view, key);
    EXPECT_EQ(asked, 4);
    QTest::keyClick(&view, Qt::Key_Tab);
    EXPECT_EQ(view.focusedControl().control, RowControl::Disclosure);
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_EQ(asked, 5);
    EXPECT_FALSE(view.isExpanded(index));
    qy::test::saveScreenshot(&view, QStringLiteral("cancel-button"));
}

TEST(LibraryOutlineViewTest, AGuardedRowIsNeitherSelectedNorOpened)
{
    Fixture f;
    f.view.collapseAll();
    const QModelIndex busy = f.model.indexFromItem(f.second);
    f.view.setSelectionGuard([busy](const QModelIndex& index) { return index != busy; });
    f.view.setExpansionGuard([busy](const QModelIndex& index) { return index != busy; });
    f.click(f.centreOf(f.second, nameField));
    EXPECT_FALSE(f.view.selectionModel()->isSelected(busy));
    f.click(f.centreOf(f.second, disclosure));
    EXPECT_FALSE(f.view.isExpanded(busy));
    f.click(f.centreOf(f.library, nameField));
    EXPECT_TRUE(f.view.selectionModel()->isSelected(f.model.indexFromItem(f.library)));
}

} // namespace
} // namespace qy

namespace qy {
namespace {

InfoText longEventInfo()
{
    InfoText info;
    info.append(QStringLiteral("1,284 internal media"), false, std::make_shared<MediaLinkInfo>());
    info.append(QStringLiteral(", "));
    info.append(QStringLiteral("312 external media"), true, std::make_shared<MediaLinkInfo>());
    return info;
}

// The outline as narrow as the window lets it be and narrower, with names and
// info lines far longer than their fields: each is cut short with an
// ellipsis, the links keep what shows of them, and the columns stay in line.
TEST(LibraryOutlineViewTest, NarrowOutlineCutsLongNamesAndInfoLines)
{
    OutlineTestModel model;
    RowState library = libraryRow(QStringLiteral("Smith & Jones Wedding – Ceremony, Reception and Speeches"));
    library.setLabel(QStringLiteral("Media RAID/Clients/2026/Smith & Jones/Final Cut Pro Libraries"), true);
    QStandardItem* head = model.add(library, LibraryCellType::Library, RowGroupType::Head);
    RowState event = eventRow(QStringLiteral("Ceremony and Vows – Camera A, B and Drone"));
    event.setInfoText(longEventInfo(), true);
    QStandardItem* eventItem = model.add(event, LibraryCellType::Event, RowGroupType::Member, head);
    RowState project = projectRow(QStringLiteral("Ceremony – Director's Cut v12 (client notes applied)"));
    project.setLabel(QStringLiteral("3840x2160 25p, 01:12:44, Rec. 2020 PQ, 5.1 surround"), true);
    model.add(project, LibraryCellType::Project, RowGroupType::Member, eventItem);
    RowState searched = eventRow(QStringLiteral("Reception Speeches and First Dance"));
    searched.setNameMatchesSearch(true);
    searched.setInfoText(longEventInfo(), true);
    model.add(searched, LibraryCellType::Event, RowGroupType::Member, head);
    RowState media = externalMediaRow(QStringLiteral("External media files on every camera card"));
    InfoText mediaInfo;
    mediaInfo.append(QStringLiteral("1,024 files"), false, std::make_shared<MediaLinkInfo>());
    mediaInfo.append(QStringLiteral(" on Camera Cards Archive – Volume 2 of 3"));
    media.setInfoText(mediaInfo, true);
    model.add(media, LibraryCellType::ExternalMedia, RowGroupType::Last, head);
    RowState offline = libraryRow(QStringLiteral("Documentary – Interviews and B-Roll Selects"), Reach::Offline);
    offline.setLabel(QStringLiteral("Archive Drive 7/Documentaries/2025/Interviews"), false);
    model.add(offline, LibraryCellType::Library, RowGroupType::Single);
    model.add(placeholderRow(QStringLiteral("Documentary – Interviews and B-Roll Selects Cache")),
              LibraryCellType::Placeholder, RowGroupType::Single);

    LibraryOutlineView view;
    view.setModel(&model);
    view.cellDelegate()->setAnimated(false);
    view.setBiggestSize(640ull * 1000 * 1000 * 1000);
    view.expandAll();
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    for (int width : { 1100, 930, 900 }) {
        view.resize(width, 400);
        // The pointer over the first link, cut or whole.
        const QModelIndex index = model.indexFromItem(eventItem);
        const QStyleOptionViewItem option = view.rowOption(index);
        const std::vector<RowHit> controls = view.cellDelegate()->pressableControls(option, index);
        const auto link = std::find_if(controls.begin(), controls.end(),
                                       [](const RowHit& hit) { return hit.control == RowControl::Link; });
        ASSERT_NE(link, controls.end()) << width;
        QTest::mouseMove(view.viewport(), link->rect.center());
        // Cut short, the line is whole in its tip.
        EXPECT_EQ(view.cellDelegate()->toolTip(option, index, link->rect.center()),
                  width < 1000 ? QStringLiteral("1,284 internal media, 312 external media") : QString());
        EXPECT_FALSE(qy::test::saveScreenshot(&view, QString::number(width)).isEmpty());
    }
}

} // namespace
} // namespace qy
