/*
 * Sends pointer, key and timer activity to the scan button and the spinning progress view, then
 * reads back picture names, angles, fin positions and opacities. Hover is simulated by handing
 * enter and leave events straight to the widget, so it works without a shown window or a real
 * pointer. The button merely emits start and cancel requests; the tests stand in for its owner and
 * call setScanning themselves. The spinner is stepped by hand where exact positions matter, and
 * left to the event loop where its timer and fade are checked.
 */
#include "ui/scan_button.h"
#include "ui/spinning_progress_view.h"

#include "support/event_loop.h"
#include "support/screenshot.h"

#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace qy {
namespace {

// sendEvent delivers before it returns, so a caller can check the hover picture on its next line.
void enter(QWidget& widget)
{
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), widget.mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(&widget, &event);
}

void leave(QWidget& widget)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(&widget, &event);
}

TEST(ScanButtonTest, ShowsTheScanStateAndAsksToStartOrCancel)
{
    ScanButton button;
    QSignalSpy start(&button, &ScanButton::startScanClicked);
    QSignalSpy cancel(&button, &ScanButton::cancelScanClicked);
    EXPECT_EQ(button.image(), "picto-index");
    enter(button);
    EXPECT_EQ(button.image(), "picto-index-over");
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(start.count(), 1);
    EXPECT_FALSE(button.scanning()) << "the owner sets scanning from the source";
    leave(button);
    EXPECT_EQ(button.image(), "picto-index");

    button.setScanning(true);
    EXPECT_EQ(button.image(), "picto-index-turn");
    EXPECT_TRUE(button.isTurning());
    // Hovering during a scan swaps the turning picture for a still stop picture, and from here a
    // click or the space key means cancel instead of start.
    enter(button);
    EXPECT_EQ(button.image(), "picto-index-stop");
    EXPECT_FALSE(button.isTurning());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(cancel.count(), 1);
    QTest::keyClick(&button, Qt::Key_Space);
    EXPECT_EQ(cancel.count(), 2);
    EXPECT_EQ(start.count(), 1);
    // The count stays at the 2 made by the left click and the space key.
    QTest::mouseClick(&button, Qt::RightButton);
    EXPECT_EQ(cancel.count(), 2);
}

TEST(ScanButtonTest, TurningNeitherRestartsOnTheSameValueNorKeepsItsAngleAfterAHover)
{
    ScanButton button;
    button.setScanning(true);
    // Spins the event loop until the turn has visibly moved. An angle still at 0 would leave the
    // two comparisons below with nothing to compare against.
    EXPECT_TRUE(QTest::qWaitFor([&] { return button.angle() > 0.0; }, test::DeadlineMs));
    const qreal turned = button.angle();
    button.setScanning(true);
    EXPECT_TRUE(button.isTurning());
    EXPECT_GE(button.angle(), turned) << "setting the same value does not restart the turn";

    // Nothing spins the event loop between the two events, so the angle read afterwards belongs to
    // a turn that has only just restarted.
    enter(button);
    leave(button);
    EXPECT_TRUE(button.isTurning());
    EXPECT_LT(button.angle(), turned) << "leaving restarts the turn from 0";

    button.setScanning(false);
    EXPECT_FALSE(button.isTurning());
    EXPECT_EQ(button.angle(), 0.0);
    EXPECT_EQ(button.image(), "picto-index");
}

// A scan that starts while the pointer is over the button shows at once how
// to stop it.
TEST(ScanButtonTest, AScanStartedUnderThePointerShowsTheStopPicture)
{
    ScanButton button;
    enter(button);
    button.setScanning(true);
    EXPECT_EQ(button.image(), "picto-index-stop");
    EXPECT_FALSE(button.isTurning());
    leave(button);
    EXPECT_EQ(button.image(), "picto-index-turn");
    EXPECT_TRUE(button.isTurning());
}

TEST(ScanButtonTest, PicturesOfEveryState)
{
    // From left to right the strip shows an idle button, a hovered idle one, a scanning one, a
    // hovered scanning one, and the spinner.
    QWidget strip;
    QPalette colours = strip.palette();
    colours.setColor(QPalette::Window, QColor(32, 32, 32));
    strip.setPalette(colours);
    strip.setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(&strip);
    ScanButton* buttons[4];
    // The loop variable is a reference to the pointer, so each new button is stored in the array.
    // The layout gives the widgets to the strip, which deletes them.
    for (auto*& button : buttons) {
        button = new ScanButton;
        button->setFixedSize(36, 36);
        layout->addWidget(button);
    }
    auto* spinner = new SpinningProgressView;
    spinner->setFixedSize(36, 36);
    layout->addWidget(spinner);
    enter(*buttons[1]);
    buttons[2]->setScanning(true);
    buttons[3]->setScanning(true);
    enter(*buttons[3]);
    spinner->startProgressAnimation();
    // Starting lights fin 0 and five steps carry the light to fin 5, so the picture shows it part
    // of the way round.
    for (int i = 0; i < 5; ++i)
        spinner->advancePosition();
    strip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    QTest::qWait(300);
    EXPECT_FALSE(test::saveScreenshot(&strip).isEmpty());
}

TEST(SpinningProgressViewTest, LightsTheFinsRoundTheRingAndFadesThemAfterAStop)
{
    SpinningProgressView spinner;
    EXPECT_FALSE(spinner.isRunning());
    spinner.startProgressAnimation();
    EXPECT_TRUE(spinner.isRunning());
    EXPECT_EQ(spinner.position(), 0) << "the first step lights fin 0";
    EXPECT_DOUBLE_EQ(spinner.finOpacity(5), 0.0);
    // The start was the first step, so FinCount - 1 more reach the last fin and the one after the
    // loop wraps to 0.
    for (int step = 1; step < SpinningProgressView::FinCount; ++step)
        spinner.advancePosition();
    EXPECT_EQ(spinner.position(), SpinningProgressView::FinCount - 1);
    spinner.advancePosition();
    EXPECT_EQ(spinner.position(), 0) << "the thirteenth step lights fin 0 again";
    EXPECT_GT(spinner.finOpacity(0), 0.9);

    // The timer moves the light on by itself.
    const int before = spinner.position();
    EXPECT_TRUE(QTest::qWaitFor([&] { return spinner.position() != before; }, test::DeadlineMs));

    spinner.toggleProgressAnimation();
    EXPECT_FALSE(spinner.isRunning());
    const int stoppedAt = spinner.position();
    // Waits 100 ms past the fade, so each fin must have reached exactly 0 while the position stays
    // put.
    QTest::qWait(SpinningProgressView::FadeMs + 100);
    EXPECT_EQ(spinner.position(), stoppedAt);
    for (int fin = 0; fin < SpinningProgressView::FinCount; ++fin)
        EXPECT_DOUBLE_EQ(spinner.finOpacity(fin), 0.0) << fin;
}

TEST(SpinningProgressViewTest, FinsAreSizedFromTheSmallerSide)
{
    // With 32 as the smaller side the width is 32 x 0.095 = 3.04 and the height 32 x 0.3 = 9.6. A
    // 100 by 32 area gives the same fin.
    const QSizeF fin = SpinningProgressView::finSize({ 32, 32 });
    EXPECT_NEAR(fin.width(), 3.04, 1e-5);
    EXPECT_NEAR(fin.height(), 9.6, 1e-5);
    EXPECT_EQ(SpinningProgressView::finSize({ 100, 32 }), fin);
}

} // namespace
} // namespace qy
