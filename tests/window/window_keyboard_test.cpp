#include "window/library_window_controller.h"

#include "window_test.h"

#include "cleaning/cleaner.h"
#include "cleaning/cleaning_sheet.h"
#include "cleaning/precleaning_sheet.h"
#include "fixtures/library_fixture.h"
#include "foundation/block_alert.h"
#include "model/library_instance.h"
#include "platform/keyboard_focus.h"
#include "support/accessibility_events.h"
#include "support/event_loop.h"
#include "support/focus_ring.h"
#include "support/keyboard.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "ui/clean_all_bar.h"
#include "ui/library_outline_view.h"
#include "ui/outline_columns.h"
#include "ui/row_popup_views.h"
#include "ui/row_popups.h"
#include "ui/search_field.h"
#include "ui/segmented_control.h"
#include "ui/text_fields.h"
#include "ui/three_state_table_view.h"
#include "window/cleaning_controller.h"
#include "window/welcome_sheet.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

namespace qy {
namespace {

using test::LibraryFixture;
using test::ScratchMount;
using test::holdsFocusColour;
using test::rowRinged;
using test::waitUntil;

class WindowKeyboardTest : public test::WindowTest {
protected:
    // A shown, active window over libraries of those names on a disk of its
    // own; null when it never lists them all.
    std::unique_ptr<LibraryWindowController> shownWindow(
        const QStringList& names = { QStringLiteral("Wedding") })
    {
        if (!ScratchMount::available())
            return nullptr;
        m_disk = ScratchMount::tmpfs(QStringLiteral("Edit"));
        if (!m_disk)
            return nullptr;
        for (int i = 0; i < names.size(); ++i) {
            LibraryFixture library(m_disk->filePath(QStringLiteral("Clients")), names[i],
                QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C%1").arg(i, 4, 10, QLatin1Char('0')));
            auto event = library.addEvent(QStringLiteral("Ceremony"));
            event.addOptimizedMedia(QStringLiteral("A001.mov"), 400'000);
            event.addOriginalMedia(QStringLiteral("A001.mov"), 900'000);
            event.addRenderFile(100'000);
        }
        auto window = makeWindow(m_disk->mountPoint(), { 1200, 420 });
        LibraryWindowController::LaunchOptions options;
        options.disableLibraryVersionCheck = true;
        if (!window->start(options))
            return nullptr;
        window->show();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get()) || !waitUntil([&] {
                return window->outlineModel()->rowCount() == names.size() && !window->diskWorkInProgress();
            }))
            return nullptr;
        return window;
    }

    std::unique_ptr<ScratchMount> m_disk;
};

// Tab goes round the whole window from the search field; at each stop the
// picture around the control differs from the one without the keyboard
// there, and shows the focus colour unless the control draws its own mark
// (the search field's yellow glow).
TEST_F(WindowKeyboardTest, EveryTabStopShowsAFocusMark)
{
    auto window = shownWindow();
    if (!window)
        GTEST_SKIP() << "the window is tried over a real mount, which needs root";
    window->searchField()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([] { return QApplication::focusWidget() != nullptr; }));

    struct Stop {
        QWidget* widget;
        RowHit control;
    };
    std::vector<Stop> stops;
    for (int step = 0; step < 60; ++step) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused);
        const RowHit control
            = focused == window->outlineView() ? window->outlineView()->focusedControl() : RowHit {};
        if (!stops.empty() && focused == stops.front().widget && control == stops.front().control)
            break; // round the window once
        // A Tab that leaves the keyboard where it was is a stop the user cannot see.
        EXPECT_TRUE(std::none_of(stops.begin(), stops.end(),
            [&](const Stop& s) { return s.widget == focused && s.control == control; }))
            << step << " " << focused->metaObject()->className() << " again";
        stops.push_back({ focused, control });
        QCoreApplication::processEvents();
        const QImage marked = window->grab().toImage();
        const QRect around
            = QRect(focused->mapTo(window.get(), QPoint(0, 0)), focused->size()).adjusted(-4, -4, 4, 4);

        focused->clearFocus();
        QCoreApplication::processEvents();
        const QImage unmarked = window->grab().toImage();
        focused->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();

        const QString name = focused->objectName().isEmpty()
            ? QString::fromLatin1(focused->metaObject()->className()).remove(QStringLiteral("qy::"))
            : focused->objectName();
        const std::string stop = std::to_string(step) + " " + name.toStdString();
        EXPECT_NE(marked.copy(around & marked.rect()), unmarked.copy(around & unmarked.rect())) << stop;
        if (!focused->property("qyDrawsOwnFocusMark").toBool()) {
            EXPECT_TRUE(holdsFocusColour(marked, around)) << stop;
        }
        test::saveScreenshot(
            window.get(), QStringLiteral("stop%1-%2").arg(step, 2, 10, QLatin1Char('0')).arg(name));
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    // The sources list, the outline and its row's controls are among them.
    const auto reached = [&](const QWidget* widget) {
        return std::any_of(
            stops.begin(), stops.end(), [widget](const Stop& s) { return s.widget == widget; });
    };
    EXPECT_TRUE(reached(test::visibleChild<ThreeStateTableView>(*window)));
    EXPECT_TRUE(reached(window->outlineView()));
    EXPECT_GT(stops.size(), size_t(10));
}

// Shift+Tab goes through the stops of Tab backwards, round the whole window:
// from the control after the outline back to the current row's last control,
// through the row's controls to the row itself.
TEST_F(WindowKeyboardTest, ShiftTabWalksTheStopsOfTabBackwards)
{
    auto window = shownWindow();
    if (!window)
        GTEST_SKIP() << "the window is tried over a real mount, which needs root";
    LibraryOutlineView* outline = window->outlineView();
    outline->setCurrentIndex(window->outlineModel()->index(0, 0));
    window->searchField()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([] { return QApplication::focusWidget() != nullptr; }));

    // A stop: the focused control's name, and the row's control when on the outline.
    const auto here = [&] {
        QWidget* focused = QApplication::focusWidget();
        if (!focused)
            return QString();
        const QString name = focused->objectName().isEmpty()
            ? QString::fromLatin1(focused->metaObject()->className())
            : focused->objectName();
        return focused == outline ? QStringLiteral("%1 control %2/%3")
                                        .arg(name)
                                        .arg(int(outline->focusedControl().control))
                                        .arg(int(outline->focusedControl().kind))
                                  : name + QStringLiteral(" %1").arg(quintptr(focused), 0, 16);
    };
    const auto walk = [&](bool forward) {
        QStringList stops { here() };
        for (int step = 0; step < 60; ++step) {
            QWidget* focused = QApplication::focusWidget();
            if (!focused)
                break;
            if (forward)
                QTest::keyClick(focused, Qt::Key_Tab);
            else
                QTest::keyClick(focused, Qt::Key_Backtab, Qt::ShiftModifier);
            if (here() == stops.front())
                break; // round the window once
            stops << here();
        }
        return stops;
    };
    const QStringList forward = walk(true);
    ASSERT_GT(forward.size(), 10);
    EXPECT_TRUE(std::any_of(forward.begin(), forward.end(), [](const QString& stop) {
        return stop.contains(QStringLiteral("control")) && !stop.endsWith(QStringLiteral(" 0/0"));
    })) << "the row's controls are among the stops";
    QStringList backward = walk(false);
    // The same round from the search field, the other way.
    std::reverse(backward.begin() + 1, backward.end());
    EXPECT_EQ(
        backward.join(QStringLiteral("\n")).toStdString(), forward.join(QStringLiteral("\n")).toStdString());

    // From Fixed | Proportional above the rows, back onto the row's "…" (not
    // the row, where Return would edit its name).
    QWidget* barModes = outline->findChild<SegmentedControl*>();
    ASSERT_TRUE(barModes);
    barModes->setFocus(Qt::TabFocusReason);
    QTest::keyClick(barModes, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(outline->hasFocus());
    EXPECT_EQ(outline->focusedControl().control, RowControl::Menu);
    QCoreApplication::processEvents();
    test::saveScreenshot(window.get(), QStringLiteral("shift-tab-onto-actions"));
}

// A click gives the keyboard to a control without a ring; the arrow keys
// bring it back.
TEST_F(WindowKeyboardTest, AClickLeavesNoRingUntilTheKeyboardMoves)
{
    auto window = shownWindow();
    if (!window)
        GTEST_SKIP() << "the window is tried over a real mount, which needs root";
    LibraryOutlineView* outline = window->outlineView();
    const QModelIndex row = test::rowNamed(*window, QStringLiteral("Wedding"));
    const QRect rect = outline->visualRect(row);
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, QPoint(300, rect.center().y()));
    ASSERT_TRUE(outline->hasFocus());
    EXPECT_FALSE(platform::showsFocusMark(outline));
    QTest::keyClick(outline, Qt::Key_Down);
    EXPECT_TRUE(platform::showsFocusMark(outline));
}

// A Ctrl-click adds a row to the selection and makes it the keyboard's row,
// as the toolkit does: among the rows highlighted, the ring shows which one
// the keyboard is on, even where a click gave the outline the keyboard.
TEST_F(WindowKeyboardTest, ACtrlClickedRowWearsTheRing)
{
    auto window = shownWindow({ QStringLiteral("Wedding"), QStringLiteral("Birthday") });
    if (!window)
        GTEST_SKIP() << "the window is tried over a real mount, which needs root";
    LibraryOutlineView* outline = window->outlineView();
    const QModelIndex first = outline->model()->index(0, 0);
    const QModelIndex second = outline->model()->index(1, 0);
    const auto dateOf = [&](const QModelIndex& row) {
        return OutlineColumns::cell(LibraryCellType::Library, outline->rowOption(row).rect).modified.center();
    };
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, dateOf(first));
    ASSERT_TRUE(outline->hasFocus());
    ASSERT_FALSE(rowRinged(outline, first)); // one row: its highlight shows it

    QTest::mouseClick(outline->viewport(), Qt::LeftButton, Qt::ControlModifier, dateOf(second));
    EXPECT_EQ(outline->selectionModel()->selectedRows().size(), 2);
    EXPECT_EQ(outline->currentIndex(), second);
    EXPECT_TRUE(rowRinged(outline, second));
    EXPECT_FALSE(rowRinged(outline, first));
    test::saveScreenshot(window.get(), QStringLiteral("ctrl-click"));
}

// A search cleared brings back the rows it hid around the keyboard's row,
// which stays in view: Tab from the search field finds it ringed on screen.
TEST_F(WindowKeyboardTest, AfterASearchIsClearedTheKeyboardsRowIsInView)
{
    QStringList names;
    for (int i = 0; i < 16; ++i)
        names << QStringLiteral("Client %1").arg(QChar(u'A' + i));
    auto window = shownWindow(names);
    if (!window)
        GTEST_SKIP() << "the window is tried over a real mount, which needs root";
    LibraryOutlineView* outline = window->outlineView();
    OutlineModel* model = window->outlineModel();
    const QString name = model->index(model->rowCount() - 1, 0).data().toString();
    ASSERT_FALSE(
        outline->viewport()->rect().intersects(outline->visualRect(model->index(model->rowCount() - 1, 0))));

    // Found by a search and made the keyboard's row, then the search cleared.
    SearchField* field = window->searchField();
    field->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(field, name);
    ASSERT_TRUE(waitUntil([&] { return model->rowCount() == 1; }));
    outline->selectionModel()->setCurrentIndex(
        model->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    field->setFocus(Qt::TabFocusReason);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    ASSERT_TRUE(waitUntil([&] { return model->rowCount() == names.size(); }));
    const QModelIndex row = outline->currentIndex();
    ASSERT_EQ(row.data().toString(), name);
    EXPECT_TRUE(outline->viewport()->rect().contains(outline->visualRect(row).center()));

    ASSERT_TRUE(test::tabOnto(window.get(), outline));
    EXPECT_TRUE(rowRinged(outline, row));
    test::saveScreenshot(window.get(), QStringLiteral("search-cleared"));
}

// A click on a row's date gives the outline the keyboard without a ring;
// Tab then walks the row's controls, and each control it reaches shows its
// ring on screen, as it does when Shift+Tab comes back to it.
TEST_F(WindowKeyboardTest, TabAfterAClickRingsEachControlItReaches)
{
    auto window = shownWindow();
    if (!window)
        GTEST_SKIP() << "the window is tried over a real mount, which needs root";
    LibraryOutlineView* outline = window->outlineView();
    const QModelIndex row = test::rowNamed(*window, QStringLiteral("Wedding"));
    const QRect date = OutlineColumns::cell(LibraryCellType::Library, outline->rowOption(row).rect).modified;
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, date.center());
    ASSERT_TRUE(outline->hasFocus());
    ASSERT_EQ(outline->currentIndex(), row);
    ASSERT_EQ(outline->focusedControl().control, RowControl::None);
    EXPECT_FALSE(platform::showsFocusMark(outline));

    const std::vector<RowHit> controls
        = outline->cellDelegate()->pressableControls(outline->rowOption(row), row);
    ASSERT_GE(controls.size(), size_t(3));
    for (size_t stop = 0; stop < 3; ++stop) {
        SCOPED_TRACE(stop);
        QTest::keyClick(outline, Qt::Key_Tab);
        ASSERT_TRUE(outline->hasFocus());
        ASSERT_TRUE(outline->focusedControl() == controls[stop]);
        QCoreApplication::processEvents();
        const QImage picture = outline->viewport()->grab().toImage();
        const qreal scale = picture.devicePixelRatio();
        const QRect around = controls[stop].rect.adjusted(-4, -4, 4, 4);
        EXPECT_TRUE(holdsFocusColour(picture,
            QRect(QPoint(int(around.left() * scale), int(around.top() * scale)), around.size() * scale)));
        test::saveScreenshot(window.get(), QStringLiteral("tab-after-click-%1").arg(stop));
    }
}

// After a clean run from the keyboard (Alt+4, Space, Tab to Clean…, Return,
// Tab to Send To Trash, Space), Clean… goes grey with nothing left ticked and
// the keyboard is on the row that was cleaned, told to screen readers; not
// on the control after Clean….
TEST_F(WindowKeyboardTest, AfterACleanTheKeyboardIsOnTheCleanedRow)
{
    auto window = shownWindow();
    if (!window)
        GTEST_SKIP() << "the window is tried over a real mount, which needs root";
    LibraryOutlineView* outline = window->outlineView();
    const QModelIndex row = test::rowNamed(*window, QStringLiteral("Wedding"));
    const auto library = test::libraryNamed(*window, QStringLiteral("Wedding"));
    ASSERT_TRUE(library);
    ASSERT_TRUE(waitUntil([&] { return library->size(GeneratedMediaKind::Render) > 0; }));
    test::AccessibilityEvents events;
    outline->selectionModel()->setCurrentIndex(
        row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    window->searchField()->setFocus(Qt::TabFocusReason);

    QTest::keyClick(window->searchField(), Qt::Key_4, Qt::AltModifier);
    ASSERT_TRUE(outline->hasFocus());
    ASSERT_EQ(outline->focusedControl().kind, GeneratedMediaKind::Render);
    QTest::keyClick(outline, Qt::Key_Space);
    ASSERT_TRUE(isChosen(library->shouldDelete(GeneratedMediaKind::Render)));
    QPushButton* clean = window->cleanAllBar()->cleanButton();
    ASSERT_TRUE(waitUntil([&] { return clean->isEnabled(); }));
    ASSERT_TRUE(test::tabOnto(window.get(), clean));

    Cleaner* cleaner = nullptr;
    QObject::connect(window->cleaningController(), &CleaningController::cleanStarted,
        [&cleaner](Cleaner* started) { cleaner = started; });
    QTest::keyClick(clean, Qt::Key_Return);
    ASSERT_TRUE(cleaner);
    QPointer<Cleaner> running(cleaner);
    PrecleaningSheet* sheet = cleaner->precleaningSheet();
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    ASSERT_TRUE(test::tabOnto(sheet, sheet->trashButton()));
    test::saveScreenshot(sheet, QStringLiteral("clean-by-keyboard-sheet"));
    QTest::keyClick(sheet->trashButton(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return !running && !QApplication::activeModalWidget(); }));
    ASSERT_TRUE(waitUntil([&] { return library->size(GeneratedMediaKind::Render) == 0; }));
    ASSERT_TRUE(waitUntil([&] { return !clean->isEnabled(); }));
    QTest::qWait(200); // what the window system does once the sheet has gone

    EXPECT_TRUE(outline->hasFocus()) << (QApplication::focusWidget()
            ? QApplication::focusWidget()->metaObject()->className()
            : "nowhere");
    EXPECT_EQ(outline->currentIndex(), row);
    EXPECT_TRUE(outline->selectionModel()->isRowSelected(row.row(), row.parent()));
    ASSERT_TRUE(events.lastFocus());
    EXPECT_TRUE(events.lastFocus()->name.contains(QStringLiteral("Wedding")))
        << events.lastFocus()->name.toStdString();
    EXPECT_NE(events.lastFocus()->role, QAccessible::NoRole);
    test::saveScreenshot(window.get(), QStringLiteral("clean-by-keyboard-after"));
}

// Return and Space press the focused Clean… button; the whole window is
// reached by Tab.
TEST_F(WindowKeyboardTest, ReturnAndSpacePressTheFocusedCleanButton)
{
    auto window = shownWindow();
    if (!window)
        GTEST_SKIP() << "the window is tried over a real mount, which needs root";
    auto* clean = window->findChild<QPushButton*>(QStringLiteral("allTrashButton"));
    ASSERT_TRUE(clean);
    clean->setEnabled(true);
    int presses = 0;
    // Counted before the window's own handler, which would open the clean.
    QObject::connect(clean, &QPushButton::pressed, [&presses] { ++presses; });
    QObject::disconnect(clean, &QPushButton::clicked, nullptr, nullptr);
    int clicks = 0;
    QObject::connect(clean, &QPushButton::clicked, [&clicks] { ++clicks; });
    clean->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(clean->hasFocus());
    QTest::keyClick(clean, Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
    QTest::keyClick(clean, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(clicks, 2);
    QTest::keyClick(clean, Qt::Key_Space);
    EXPECT_EQ(clicks, 3);
    test::saveScreenshot(window.get(), QStringLiteral("clean-focused"));
}

// Alt+1 to Alt+4 typed where the keyboard starts, in the search field, take
// it to the current row's box and never type the digit into the search; a box
// that cannot be ticked is said (the window beeps) and the keyboard stays.
TEST_F(WindowKeyboardTest, AltAndADigitGoFromTheSearchFieldToTheCurrentRowsBox)
{
    auto window = shownWindow();
    if (!window)
        GTEST_SKIP() << "the window is tried over a real mount, which needs root";
    LibraryOutlineView* outline = window->outlineView();
    SearchField* search = window->searchField();
    const QString count = window->libraryCountField()->text();
    const QModelIndex row = test::rowNamed(*window, QStringLiteral("Wedding"));
    QSignalSpy unavailable(outline, &LibraryOutlineView::boxUnavailable);
    const std::pair<Qt::Key, GeneratedMediaKind> keys[]
        = { { Qt::Key_1, GeneratedMediaKind::HQ }, { Qt::Key_2, GeneratedMediaKind::Proxy },
              { Qt::Key_3, GeneratedMediaKind::Flow }, { Qt::Key_4, GeneratedMediaKind::Render } };
    int reached = 0;
    for (const auto& [key, kind] : keys) {
        outline->setCurrentIndex(row);
        search->setFocus(Qt::TabFocusReason);
        const std::vector<RowHit> pressable
            = outline->cellDelegate()->pressableControls(outline->rowOption(row), row);
        const bool tickable = std::any_of(pressable.begin(), pressable.end(),
            [kind](const RowHit& hit) { return hit.control == RowControl::Checkbox && hit.kind == kind; });
        const qsizetype refused = unavailable.size();
        QTest::keyClick(search, key, Qt::AltModifier);
        EXPECT_EQ(search->text(), QString()) << key;
        if (tickable) {
            ++reached;
            EXPECT_TRUE(outline->hasFocus()) << key;
            EXPECT_EQ(outline->focusedControl().control, RowControl::Checkbox) << key;
            EXPECT_EQ(outline->focusedControl().kind, kind) << key;
            EXPECT_EQ(unavailable.size(), refused) << key;
        } else {
            EXPECT_TRUE(search->hasFocus()) << key;
            EXPECT_EQ(unavailable.size(), refused + 1) << key;
        }
    }
    EXPECT_GE(reached, 2) << "the optimized and render boxes";
    test::saveScreenshot(window.get(), QStringLiteral("alt-digit-box"));
    QCoreApplication::processEvents();
    EXPECT_EQ(window->libraryCountField()->text(), count);
    EXPECT_EQ(window->outlineModel()->rowCount(), 1);
}

// The keyboard comes back where it was after a popup, a sheet or an alert
// it opened: on the row's control that opened it, told to screen readers
// by its name; after the library is sent to the Trash, on the outline.
TEST_F(WindowKeyboardTest, TheKeyboardComesBackAfterAPopupOrASheet)
{
    auto window = shownWindow();
    if (!window)
        GTEST_SKIP() << "the window is tried over a real mount, which needs root";
    LibraryOutlineView* outline = window->outlineView();
    const QModelIndex row = test::rowNamed(*window, QStringLiteral("Wedding"));
    test::AccessibilityEvents events;
    const auto goToControl = [&](RowControl control) {
        outline->setCurrentIndex(row);
        outline->setFocus(Qt::TabFocusReason);
        for (int step = 0; step < 30 && outline->focusedControl().control != control; ++step)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        return outline->hasFocus() && outline->focusedControl().control == control;
    };
    // Back on the control, said by its name and role.
    const auto expectBackOn = [&](RowControl control, const char* name) {
        EXPECT_TRUE(waitUntil([&] { return outline->hasFocus(); }))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                            : "nowhere");
        EXPECT_EQ(outline->focusedControl().control, control);
        ASSERT_TRUE(waitUntil([&] {
            return events.lastFocus() && events.lastFocus()->name == QLatin1String(name);
        })) << (events.lastFocus() ? events.lastFocus()->name.toStdString() : "no focus event");
        EXPECT_NE(events.lastFocus()->role, QAccessible::NoRole);
    };
    RowPopups& popups = window->rowPopups();

    // The comment popup, closed with Escape, then left with Tab and Shift+Tab.
    for (const auto& [key, modifiers] : { std::pair { Qt::Key_Escape, Qt::KeyboardModifiers() },
             std::pair { Qt::Key_Tab, Qt::KeyboardModifiers() },
             std::pair { Qt::Key_Backtab, Qt::KeyboardModifiers(Qt::ShiftModifier) } }) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        ASSERT_TRUE(goToControl(RowControl::Comments));
        QTest::keyClick(outline, Qt::Key_Return);
        ASSERT_TRUE(
            waitUntil([&] { return popups.commentWindow() && popups.commentView()->field()->hasFocus(); }));
        test::saveScreenshot(window.get(), QStringLiteral("comment_open"));
        QTest::keyClick(popups.commentView()->field(), key, modifiers);
        ASSERT_TRUE(waitUntil([&] { return !popups.commentWindow(); }));
        expectBackOn(RowControl::Comments, "Comment");
        test::saveScreenshot(window.get(), QStringLiteral("comment_closed"));
    }

    // The row's menu, then a sheet cancelled.
    QMenu* menu = nullptr;
    QObject::connect(
        window.get(), &LibraryWindowController::outlineMenuShown, [&menu](QMenu* shown) { menu = shown; });
    const auto choose = [&](const QString& title) {
        menu = nullptr;
        QTest::keyClick(outline, Qt::Key_Return);
        if (!waitUntil([&] { return menu && menu->isVisible(); }))
            return false;
        for (int step = 0; step < 20 && (!menu->activeAction() || menu->activeAction()->text() != title);
             ++step)
            QTest::keyClick(menu, Qt::Key_Down);
        if (!menu->activeAction() || menu->activeAction()->text() != title)
            return false;
        QTest::keyClick(menu, Qt::Key_Return);
        return true;
    };
    ASSERT_TRUE(goToControl(RowControl::Menu));
    ASSERT_TRUE(choose(QStringLiteral("Duplicate...")));
    QDialog* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        return (sheet = QApplication::activeModalWidget()
                ? qobject_cast<QDialog*>(QApplication::activeModalWidget())
                : nullptr);
    }));
    test::saveScreenshot(sheet, QStringLiteral("sheet"));
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    ASSERT_TRUE(waitUntil(
        [&] { return QApplication::focusWidget() && sheet->isAncestorOf(QApplication::focusWidget()); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !QApplication::activeModalWidget(); }));
    expectBackOn(RowControl::Menu, "Actions");

    // Sent to the Trash: the keyboard is on the outline, its row gone.
    ASSERT_TRUE(goToControl(RowControl::Menu));
    ASSERT_TRUE(choose(QStringLiteral("Send To Trash...")));
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (alert = test::visibleChild<QMessageBox>(*window)) != nullptr; }));
    test::saveScreenshot(alert, QStringLiteral("trash_alert"));
    QAbstractButton* remove = test::shownAlertButton(*window, QStringLiteral("Send To Trash"));
    if (!remove)
        remove = test::shownAlertButton(*window, QStringLiteral("Delete Completely"));
    ASSERT_TRUE(remove);
    ASSERT_TRUE(QTest::qWaitForWindowActive(alert));
    remove->setFocus(Qt::TabFocusReason);
    QTest::keyClick(remove, Qt::Key_Space);
    ASSERT_TRUE(waitUntil(
        [&] { return window->outlineModel()->rowCount() == 0 && !QApplication::activeModalWidget(); }));
    QTest::qWait(200);
    EXPECT_TRUE(outline->hasFocus())
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nowhere")
        << " child " << (window->focusWidget() ? window->focusWidget()->metaObject()->className() : "none")
        << " active " << window->isActiveWindow();
    ASSERT_TRUE(events.lastFocus());
    EXPECT_FALSE(events.lastFocus()->name.isEmpty());
    EXPECT_NE(events.lastFocus()->role, QAccessible::NoRole);
    test::saveScreenshot(window.get(), QStringLiteral("after_trash"));
}

// What a screen reader finds in the window: the window named by its title,
// nothing hidden, no two controls of one name, focus and the sources' marks
// as they are.
TEST_F(WindowKeyboardTest, TheAccessibilityTreeFollowsTheWindow)
{
    auto window = shownWindow();
    if (!window)
        GTEST_SKIP() << "the window is tried over a real mount, which needs root";
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window.get());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->text(QAccessible::Name), window->windowTitle());

    QMap<QString, int> controlNames;
    test::visitAccessibles(root, [&](QAccessibleInterface* node) {
        auto* widget = qobject_cast<QWidget*>(node->object());
        if (!widget)
            return;
        EXPECT_TRUE(widget->isVisible())
            << widget->metaObject()->className() << " " << node->text(QAccessible::Name).toStdString();
        const QAccessible::State state = node->state();
        if (state.focusable && !node->text(QAccessible::Name).isEmpty())
            ++controlNames[node->text(QAccessible::Name)];
    });
    for (auto it = controlNames.cbegin(); it != controlNames.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << "named twice: " << it.key().toStdString();
    EXPECT_TRUE(controlNames.contains(QStringLiteral("Show other library items")));
    EXPECT_TRUE(controlNames.contains(QStringLiteral("Search library names")));

    // The sources list's disk is focused only while the list has the keyboard.
    auto* sources = test::visibleChild<ThreeStateTableView>(*window);
    ASSERT_TRUE(sources);
    sources->setFocus(Qt::TabFocusReason);
    sources->setCurrentIndex(sources->model()->index(0, 0));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(sources);
    ASSERT_TRUE(list);
    ASSERT_GE(list->childCount(), 1);
    QAccessibleInterface* disk = list->child(0);
    EXPECT_TRUE(disk->state().focused);
    EXPECT_FALSE(disk->text(QAccessible::Name).isEmpty());
    EXPECT_EQ(disk->state().selected, sources->stateForRow(0) == 1);

    // The search field takes the keyboard and says so; the disk no longer does.
    window->searchField()->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(disk->state().focused);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(window->searchField())->state().focused);
    EXPECT_EQ(
        QAccessible::queryAccessibleInterface(window.get())->focusChild()->object(), window->searchField());
}

// Each sheet of the window is named by its title, an alert by its message
// (its title where the title bar holds it), and a sheet's hidden parts (the
// groups a clean does not concern) are not read out.
TEST_F(WindowKeyboardTest, SheetsAreNamedByTheirTitlesAndHideWhatIsHidden)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    Preferences preferences(m_defaults);
    struct Case {
        const char* name;
        std::function<QWidget*()> make;
        QString hiddenText;
        QString named; // else its title
    };
    const Case cases[] = {
        { "precleaning",
            [&] {
                auto* sheet = new PrecleaningSheet(&window);
                sheet->showGroups(true, false, false, false);
                return sheet;
            },
            QStringLiteral("one of more external media folders"), {} },
        { "cleaning", [&] { return new CleaningSheet(&window); }, {}, {} },
        { "welcome", [&] { return new WelcomeSheet(preferences, &window); }, {}, {} },
        { "alert",
            [&] {
                return showSheetModalForWindow(&window, QStringLiteral("The library could not be renamed."),
                    QString(), AlertStyle::Warning, false, QString(), {}, nullptr, nullptr);
            },
            {}, QStringLiteral("The library could not be renamed.") },
    };
    for (const Case& c : cases) {
        QWidget* sheet = c.make();
        sheet->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet)) << c.name;
        QAccessibleInterface* root = QAccessible::queryAccessibleInterface(sheet);
        ASSERT_TRUE(root) << c.name;
        EXPECT_FALSE(sheet->windowTitle().isEmpty()) << c.name;
        EXPECT_EQ(root->text(QAccessible::Name), c.named.isEmpty() ? sheet->windowTitle() : c.named)
            << c.name;
        test::visitAccessibles(root, [&](QAccessibleInterface* node) {
            if (auto* widget = qobject_cast<QWidget*>(node->object())) {
                EXPECT_TRUE(widget->isVisible()) << c.name << " " << widget->metaObject()->className();
            }
            EXPECT_FALSE(node->state().invisible)
                << c.name << " " << node->text(QAccessible::Name).toStdString();
            if (!c.hiddenText.isEmpty()) {
                for (auto text : { QAccessible::Name, QAccessible::Value, QAccessible::Description })
                    EXPECT_FALSE(node->text(text).contains(c.hiddenText)) << c.name;
            }
        });
        test::saveScreenshot(sheet, QString::fromLatin1(c.name));
        delete sheet;
    }
}

} // namespace
} // namespace qy
