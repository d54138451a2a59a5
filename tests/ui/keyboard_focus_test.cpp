/*
 * Tests what the keyboard does in windows that are really shown: which keys press a focused
 * button, the order Tab takes through a dialog's buttons, and which control the focus ring
 * surrounds. Keys and focus need an active window, so each test waits for that before it sets the
 * focus. The focus is given with the Tab reason, because one given by a click shows no ring. The
 * Tab test compares the controls that ought to be reached with those that a series of key presses
 * did reach.
 */
#include "platform/keyboard_focus.h"

#include "support/keyboard.h"
#include "support/screenshot.h"
#include "ui/clean_all_bar.h"
#include "ui/image_toggle_button.h"
#include "ui/named_images.h"
#include "ui/title_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFocusFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace qy {
namespace {

// Return, Enter and Space on a focused button press it once; a check box
// leaves Return to its dialog's default button; a dialog's own push button
// is not pressed twice.
TEST(KeyboardFocusTest, ReturnAndSpacePressTheFocusedButton)
{
    struct Case {
        const char* name;
        // May return a button nested in another widget, as long as that widget is a child of the
        // window passed in.
        std::function<QAbstractButton*(QWidget*)> make;
        // The three counts are running totals on one button: 1, 2, 3 means that each key pressed
        // it once, and 0, 0, 1 that only Space did.
        int afterReturn;
        int afterEnter;
        int afterSpace;
    };
    const Case cases[] = {
        { "push button", [](QWidget* parent) { return new QPushButton(QStringLiteral("Clean…"), parent); }, 1,
            2, 3 },
        { "filter toggle",
            [](QWidget* parent) {
                auto* button = new QToolButton(parent);
                TitleView::styleFilterButton(
                    button, QStringLiteral("bt-biblio-on"), QStringLiteral("bt-biblio-off"));
                return button;
            },
            1, 2, 3 },
        { "search scope",
            [](QWidget* parent) {
                return new ImageToggleButton(onOffImage(QStringLiteral("picto-search-biblio-on"),
                                                 QStringLiteral("picto-search-biblio-off")),
                    QSize(16, 16), parent);
            },
            1, 2, 3 },
        { "clean bar's Clean…",
            [](QWidget* parent) {
                auto* bar = new CleanAllBar(parent);
                // A disabled button cannot take the focus, so it is enabled whatever state the bar
                // starts it in.
                bar->cleanButton()->setEnabled(true);
                return bar->cleanButton();
            },
            1, 2, 3 },
        { "check box", [](QWidget* parent) { return new QCheckBox(QStringLiteral("Proxy"), parent); }, 0, 0,
            1 },
    };
    for (const Case& c : cases) {
        QWidget window;
        new QHBoxLayout(&window);
        QAbstractButton* button = c.make(&window);
        // A button inside a bar goes into the layout with its bar; adding the button alone would
        // take it out of its parent.
        window.layout()->addWidget(button->parentWidget() == &window ? button : button->parentWidget());
        window.resize(420, 60);
        window.show();
        window.activateWindow();
        // Without an active window hasFocus() stays false and the checks below would mean nothing.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window)) << c.name;
        int clicks = 0;
        QObject::connect(button, &QAbstractButton::clicked, [&clicks] { ++clicks; });
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus()) << c.name;
        QTest::keyClick(button, Qt::Key_Return);
        EXPECT_EQ(clicks, c.afterReturn) << c.name;
        // The Enter key of the keypad has a key code of its own, so handling Return does not cover
        // it.
        QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(clicks, c.afterEnter) << c.name;
        QTest::keyClick(button, Qt::Key_Space);
        EXPECT_EQ(clicks, c.afterSpace) << c.name;
    }

    // In a dialog the focused push button answers Return itself, once.
    QDialog dialog;
    // A push button in a dialog is an auto-default button, so Return could press it both as the
    // focused button and through the dialog. A count of 1 shows that only one of the two happened.
    auto* ok = new QPushButton(QStringLiteral("Send To Trash"), &dialog);
    int clicks = 0;
    QObject::connect(ok, &QPushButton::clicked, [&clicks] { ++clicks; });
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    ok->setFocus(Qt::TabFocusReason);
    QTest::keyClick(ok, Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
}

// The controls the keyboard stops on in the window, in no order.
QList<QWidget*> keyboardStops(QWidget* window)
{
    QList<QWidget*> stops;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // The Tab bit is also part of the strong and wheel policies, so it is tested as a flag. A
        // widget with a focus proxy is left out because the focus lands on the proxy, which is
        // found as a stop itself.
        if (widget->isVisibleTo(window) && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)
            && !widget->focusProxy())
            stops << widget;
    }
    return stops;
}

// Where the keyboard goes in the window at each press of the key.
QList<QWidget*> walk(QWidget* window, Qt::Key key, qsizetype presses)
{
    // Starts from the control that has the focus, so the caller must set it first. The starting
    // control is not in the list unless the presses come round to it again.
    QList<QWidget*> visited;
    for (qsizetype press = 0; press < presses; ++press) {
        test::press(window, key);
        visited << window->focusWidget();
    }
    return visited;
}

// Tab goes through every button of a dialog's row once, from the left to
// the right whatever order they were added in, and Shift+Tab goes back the
// same way: none is passed by, whichever order the platform lays them in.
TEST(KeyboardFocusTest, TabWalksADialogsButtonsInTheirRow)
{
    using Role = QDialogButtonBox::ButtonRole;
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, Role>> buttons; // in the order they are added
        bool alert; // a message box, its check box first
    };
    const Case cases[] = {
        { "Cancel added before Save", { { "Cancel", Role::RejectRole }, { "Save", Role::AcceptRole } }, false },
        { "Create added before Cancel", { { "Create Template", Role::AcceptRole }, { "Cancel", Role::RejectRole } },
            false },
        { "alert of three",
            { { "Send To Trash", Role::AcceptRole }, { "Delete Completely", Role::AcceptRole },
                { "Cancel", Role::RejectRole } },
            true },
        { "alert with a destructive button",
            { { "Cancel", Role::RejectRole }, { "Reset", Role::DestructiveRole } }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QDialog> dialog;
        QWidget* start = nullptr;
        if (c.alert) {
            auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Clean?"), QStringLiteral("Clean?"));
            box->setCheckBox(new QCheckBox(QStringLiteral("Do not show this message again")));
            // The button roles of a message box have the same values as those of a dialog button
            // box, so one table serves both through a cast.
            for (const auto& [title, role] : c.buttons)
                box->addButton(QString::fromUtf8(title), QMessageBox::ButtonRole(role));
            start = box->checkBox();
            // The box has no parent; from here the pointer owns it and deletes it at the end of
            // the case.
            dialog.reset(box);
        } else {
            dialog = std::make_unique<QDialog>();
            auto* layout = new QVBoxLayout(dialog.get());
            start = new QLineEdit(dialog.get());
            layout->addWidget(start);
            // Made without a parent: the layout gives it to the dialog when it is added.
            auto* box = new QDialogButtonBox;
            for (const auto& [title, role] : c.buttons)
                box->addButton(QString::fromUtf8(title), role);
            layout->addWidget(box);
        }
        dialog->show();
        ASSERT_TRUE(test::activate(dialog.get()));
        start->setFocus(Qt::TabFocusReason);
        const QList<QWidget*> stops = keyboardStops(dialog.get());
        // The buttons and the one control before them. Any further stop would lengthen the round
        // that the walks below count on.
        ASSERT_EQ(stops.size(), qsizetype(c.buttons.size() + 1));

        // As many presses as stops make one full round: with three buttons, the three of them and
        // then the start again.
        const QList<QWidget*> forward = walk(dialog.get(), Qt::Key_Tab, stops.size());
        // The list is as long as the set of stops, so equal sets also mean that no control was
        // visited twice.
        EXPECT_EQ(QSet<QWidget*>(forward.begin(), forward.end()), QSet<QWidget*>(stops.begin(), stops.end()));
        EXPECT_EQ(forward.last(), start);
        QList<QWidget*> buttons = forward;
        buttons.removeOne(start);
        QList<QWidget*> row = buttons;
        // The buttons share one parent, so their x positions can be compared directly.
        std::sort(row.begin(), row.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
        EXPECT_EQ(buttons, row);

        // One step onto the first button for the screenshot, then one back, so that the walk below
        // begins at the start again.
        test::press(dialog.get(), Qt::Key_Tab);
        qy::test::saveScreenshot(dialog.get(), QString::fromUtf8(c.name).replace(QLatin1Char(' '), QLatin1Char('-')));
        test::press(dialog.get(), Qt::Key_Backtab);

        // Going forward gives B1, B2, B3, start. Reversed without its last entry that is B3, B2,
        // B1, and the start then closes the round.
        QList<QWidget*> back(forward.rbegin() + 1, forward.rend());
        back << start;
        EXPECT_EQ(walk(dialog.get(), Qt::Key_Backtab, stops.size()), back);
    }
}

// The ring is drawn around the focused control in the focus colour, on the
// window (over its neighbours), and goes when the keyboard leaves or a click
// gave the focus.
TEST(KeyboardFocusTest, TheRingGoesAroundTheFocusedControl)
{
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* first = new QPushButton(QStringLiteral("Cancel"), &window);
    auto* sources = new QToolButton(&window);
    sources->setText(QStringLiteral("Sources"));
    sources->setAutoRaise(true);
    row->addWidget(first);
    row->addWidget(sources);
    window.resize(300, 60);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QImage before = window.grab().toImage();
    sources->setFocus(Qt::TabFocusReason);
    // Lets the events waiting after the focus change run, so that the ring is in place before the
    // window is grabbed.
    QCoreApplication::processEvents();
    const QImage focused = window.grab().toImage();
    qy::test::saveScreenshot(&window, QStringLiteral("tool-button"));
    EXPECT_NE(focused, before);
    // The ring lies outside the button, so the area looked at reaches 3 pixels beyond it on each
    // side. The row scanned is 2 pixels above the button's top edge, where one pixel in the focus
    // colour is enough.
    const QRect around = sources->geometry().adjusted(-3, -3, 3, 3);
    bool ring = false;
    for (int x = around.left(); x <= around.right() && !ring; ++x)
        ring = focused.pixelColor(x, around.top() + 1) == platform::focusMarkColour();
    EXPECT_TRUE(ring);

    QTest::mouseClick(first, Qt::LeftButton);
    ASSERT_TRUE(first->hasFocus());
    EXPECT_FALSE(platform::showsFocusMark(first));
    // The first button has the focus without a mark; moving on from it by key brings the mark back
    // on the next control.
    QTest::keyClick(first, Qt::Key_Tab);
    EXPECT_TRUE(sources->hasFocus());
    EXPECT_TRUE(platform::showsFocusMark(sources));
}

// The ring follows the control that has the keyboard, not a container that
// hands it on (a message box's buttons), and goes around a spin box whole.
TEST(KeyboardFocusTest, TheRingGoesAroundTheControlNotItsContainer)
{
    QMessageBox box(QMessageBox::Warning, QString(), QStringLiteral("The library could not be renamed."),
        QMessageBox::Ok | QMessageBox::Cancel);
    box.show();
    box.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
    box.button(QMessageBox::Ok)->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    const auto* frame = box.findChild<QFocusFrame*>();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->widget(), box.button(QMessageBox::Ok));
    // A ring around the whole button row would be about as wide as the box, while one around a
    // single button stays under half of it.
    EXPECT_LT(frame->width(), box.width() / 2);
    qy::test::saveScreenshot(&box, QStringLiteral("alert"));

    QWidget window;
    auto* spinBox = new QSpinBox(&window);
    new QHBoxLayout(&window);
    window.layout()->addWidget(spinBox);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    spinBox->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    const auto* spinFrame = window.findChild<QFocusFrame*>();
    ASSERT_TRUE(spinFrame);
    // The line edit inside a spin box hands its focus to the spin box, so the frame must name the
    // outer widget, arrows included.
    EXPECT_EQ(spinFrame->widget(), spinBox);
}

} // namespace
} // namespace qy
