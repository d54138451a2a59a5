/*
 * Covers three custom-drawn controls: a button that is hit only on its opaque pixels, a button
 * cell with its own title colours and bezel, and a segmented control. Most checks come in pairs,
 * first asking the control for its geometry or state, then grabbing it as an image or clicking it
 * to see that the drawing and the hit testing agree. Expected pixels are worked out from the sizes
 * set in each test, so changing a size means recomputing them. Clicks in the first test go through
 * the window's own child lookup, because the point is which widget receives them.
 */
#include "ui/button_cell.h"
#include "ui/non_rectangular_button.h"
#include "ui/segmented_control.h"

#include "support/event_loop.h"
#include "support/screenshot.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace qy {
namespace {

// A press where the pointer is: it goes to the widget the window finds there.
QWidget* clickAt(QWidget* window, const QPoint& point)
{
    // childAt passes over hidden children and those whose mask leaves the point out, so it finds
    // the widget a real press would reach. It returns null where there is no child, and then
    // nothing is clicked.
    QWidget* target = window->childAt(point);
    if (target)
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(window, point));
    return target;
}

// A 20x20 image: opaque on its left half, then alpha 254, then 128, then
// nothing on the right.
QIcon stripedImage()
{
    QImage image(20, 20, QImage::Format_ARGB32);
    for (int x = 0; x < 20; ++x) {
        // Columns 0 to 9 have alpha 255, 10 to 13 have 254, 14 to 16 have 128 and 17 to 19 have 0.
        const int alpha = x < 10 ? 255 : x < 14 ? 254 : x < 17 ? 128 : 0;
        for (int y = 0; y < 20; ++y)
            image.setPixel(x, y, qRgba(220, 60, 40, alpha));
    }
    return QIcon(QPixmap::fromImage(image));
}

TEST(NonRectangularButtonTest, OnlyFullyOpaquePixelsAreHitTheRestReachesTheWidgetBelow)
{
    QWidget window;
    window.resize(100, 60);
    // Created first, so it lies under the image button, and it fills the window so that a press
    // missing the upper button lands here.
    auto* below = new QPushButton(QStringLiteral("Below"), &window);
    below->setGeometry(window.rect());
    auto* button = new NonRectangularButton(&window);
    button->setImage(stripedImage(), QSize(20, 20));
    button->setGeometry(10, 10, 20, 20);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    test::saveScreenshot(&window);

    struct Case {
        QPoint point;
        bool hitsButton;
        const char* what;
    };
    // The points are in window coordinates and the button starts at x = 10, so 12 falls on image
    // column 2 (alpha 255), 21 on column 11 (254), 25 on column 15 (128) and 28 on column 18 (0).
    const Case cases[] = {
        { { 12, 20 }, true, "opaque" },
        { { 19, 10 }, true, "opaque, top edge" },
        { { 21, 20 }, false, "alpha 254" },
        { { 25, 20 }, false, "alpha 128" },
        { { 28, 20 }, false, "transparent" },
        { { 5, 20 }, false, "outside the bounds" },
    };
    for (const Case& c : cases) {
        // New spies for each case start from 0, so the expected counts don't depend on the cases
        // before.
        QSignalSpy buttonClicks(button, &QAbstractButton::clicked);
        QSignalSpy belowClicks(below, &QAbstractButton::clicked);
        clickAt(&window, c.point);
        EXPECT_EQ(buttonClicks.size(), c.hitsButton ? 1 : 0) << c.what;
        EXPECT_EQ(belowClicks.size(), c.hitsButton ? 0 : 1) << c.what;
    }

    // The point reused here hit the button's opaque half in the first case, so only hiding can
    // explain the change.
    button->hide();
    QSignalSpy belowClicks(below, &QAbstractButton::clicked);
    clickAt(&window, { 12, 20 });
    EXPECT_EQ(belowClicks.size(), 1) << "a hidden button is not hit";
}

// A scaled image is sampled where each point falls: a 40x40 image of a
// high-density screen, drawn at 20x20, with an opaque left half.
TEST(NonRectangularButtonTest, AScaledImageIsSampledWhereEachPointFalls)
{
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int x = 0; x < 20; ++x)
        for (int y = 0; y < 40; ++y)
            image.setPixel(x, y, qRgba(0, 0, 0, 255));
    // At a ratio of 2 the 40 pixels count as 20 points, so the image fits the height of 20 and
    // leaves (30 - 20) / 2 = 5 points free on each side.
    image.setDevicePixelRatio(2);
    const QRegion region = NonRectangularButton::opaqueRegion(image, QSize(30, 20));
    // Drawn centred: from x 5 to 25, opaque from 5 to 15.
    EXPECT_FALSE(region.contains(QPoint(4, 10)));
    // The 20 opaque pixel columns cover 10 points, x 5 to 14. Checking 4, 5, 14 and 15 pins both
    // edges to the exact point.
    EXPECT_TRUE(region.contains(QPoint(5, 10)));
    EXPECT_TRUE(region.contains(QPoint(14, 19)));
    EXPECT_FALSE(region.contains(QPoint(15, 10)));
    EXPECT_FALSE(region.contains(QPoint(24, 10)));
}

// The brightest grey of the title drawn: its colour where a stroke covers whole pixels.
int brightestTitleGrey(ButtonCell& cell)
{
    // Antialiased edges blend with the dark background and come out darker than the strokes, so
    // the maximum is the full title colour. The scan stops at the bezel's height to leave out what
    // is drawn below it.
    const QImage image = cell.grab().toImage();
    int brightest = 0;
    for (int y = 0; y < ButtonCell::BezelHeight; ++y)
        for (int x = 0; x < image.width(); ++x)
            brightest = std::max(brightest, qGray(image.pixel(x, y)));
    return brightest;
}

TEST(ButtonCellTest, TitleGreyFollowsEnabledAndOnBezelIsEighteenHigh)
{
    struct Case {
        bool enabled;
        bool on;
        int grey;
    };
    // Only the cell that is both disabled and off is dimmed, to 191. A disabled cell that is on
    // keeps the 204 of an enabled one.
    for (const Case& c : { Case { true, false, 204 }, Case { true, true, 204 }, Case { false, true, 204 },
             Case { false, false, 191 } }) {
        ButtonCell cell(QStringLiteral("Sources"));
        cell.setBackgroundColour(QColor(40, 40, 40));
        // Strokes wide enough to cover whole pixels.
        QFont large = cell.font();
        large.setPixelSize(40);
        cell.setFont(large);
        // QAbstractButton ignores setChecked on a button that isn't checkable, so this has to come
        // first.
        cell.setCheckable(true);
        cell.setChecked(c.on);
        cell.setEnabled(c.enabled);
        cell.resize(80, 24);
        EXPECT_EQ(cell.titleColour(), QColor(c.grey, c.grey, c.grey)) << c.enabled << c.on;
        EXPECT_EQ(brightestTitleGrey(cell), c.grey) << c.enabled << c.on;
    }

    ButtonCell cell(QStringLiteral("Sources"));
    cell.setBackgroundColour(QColor(40, 40, 40));
    cell.setFocusPolicy(Qt::NoFocus); // no focus mark over the bezel
    cell.resize(80, 24);
    cell.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cell));
    const QImage image = cell.grab().toImage();
    // Rows 3 and 16 lie inside an 18 high bezel and show the background colour. Row 20 lies below
    // it yet still inside the 24 high widget, so its colour must differ.
    EXPECT_EQ(image.pixelColor(4, 3), QColor(40, 40, 40));
    EXPECT_EQ(image.pixelColor(4, 16), QColor(40, 40, 40));
    EXPECT_NE(image.pixelColor(4, 20), QColor(40, 40, 40)) << "the bezel is 18 high";
    test::saveScreenshot(&cell);
}

TEST(ButtonCellTest, ShowsItsAlternateTitleWhileHeld)
{
    ButtonCell cell(QStringLiteral("Fixed"));
    cell.show();
    EXPECT_EQ(cell.shownTitle(), QStringLiteral("Fixed"));
    cell.setDown(true);
    EXPECT_EQ(cell.shownTitle(), QStringLiteral("Fixed")) << "no alternate title";
    // Set while the cell is already held down, the new title must show at once, without another
    // press.
    cell.setAlternateTitle(QStringLiteral("Equal"));
    EXPECT_EQ(cell.shownTitle(), QStringLiteral("Equal"));
    cell.setDown(false);
    EXPECT_EQ(cell.shownTitle(), QStringLiteral("Fixed"));
}

// The colour shared by the outline and the separators, about 43 of 255 in each channel.
const QColor kLine = QColor::fromRgbF(0.17f, 0.17f, 0.17f);

// The columns of a row of the picture drawn in the outline's colour.
QList<int> lineColumns(const QImage& image, int y)
{
    QList<int> columns;
    for (int x = 0; x < image.width(); ++x) {
        // The match is exact, alpha included, so a pixel blended with its neighbours isn't counted
        // as a line.
        if (image.pixel(x, y) == kLine.rgb())
            columns << x;
    }
    return columns;
}

TEST(SegmentedControlTest, SegmentsNarrowerThanTheFrameAreCentredWithASeparatorBetweenTwo)
{
    for (const auto style : { SegmentedControl::Style::Square, SegmentedControl::Style::Rounded }) {
        SegmentedControl control;
        control.setFocusPolicy(Qt::NoFocus); // no focus mark over the outline
        control.setStyle(style);
        control.addSegment(QStringLiteral("One"), 50);
        control.addSegment(QStringLiteral("Two"), 50);
        control.addSegment(QStringLiteral("Three"), 50);
        control.setSelectedSegment(1);
        // The three segments take 150 of the 300 points, which leaves (300 - 150) / 2 = 75 on each
        // side.
        control.resize(300, 20);
        control.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
        test::saveScreenshot(&control, style == SegmentedControl::Style::Rounded ? "rounded" : "square");

        EXPECT_EQ(control.segmentRect(0), QRectF(75, 0, 50, 20));
        EXPECT_EQ(control.segmentRect(2), QRectF(175, 0, 50, 20));
        // The frame covers columns 75 to 224. Each separator takes the last column of the segment
        // on its left: 75 + 50 - 1 = 124 and 125 + 50 - 1 = 174.
        const QImage image = control.grab().toImage();
        // Left to right at mid-height: the outline, two separators, the outline.
        EXPECT_EQ(lineColumns(image, 10), (QList<int> { 75, 124, 174, 224 }));
        // Column 74 is the last one before the frame. Columns 20 and 280 having the same colour
        // shows that nothing is drawn out to the widget's edges.
        const QColor outside = image.pixelColor(74, 10);
        EXPECT_EQ(image.pixelColor(20, 10), outside);
        EXPECT_EQ(image.pixelColor(280, 10), outside);
        // The selected segment is the darker: 0.21 to 0.19 against 0.27 to 0.24.
        // Away from the labels, 3.5 points down the 20.
        const int selected = qGray(image.pixel(130, 3));
        // Column 130 lies in the selected segment, which starts at 125, and column 80 in the first
        // one.
        const int other = qGray(image.pixel(80, 3));
        // The centre of row 3 is 3.5 points down, so the gradients give about 52.7 for the
        // selected segment and 67.5 for the other. A tolerance of 2 keeps the two apart.
        EXPECT_NEAR(selected, (0.21 - 0.02 * 3.5 / 20) * 255, 2);
        EXPECT_NEAR(other, (0.27 - 0.03 * 3.5 / 20) * 255, 2);
        // The rounded style rounds the corners of the ends only.
        const bool corner = image.pixelColor(76, 1) == outside
            || qGray(image.pixel(76, 1)) < qGray(image.pixel(100, 1)) - 3;
        // The corner counts as rounded when the pixel at (76, 1) has the outside colour, or is
        // more than 3 greys darker than (100, 1) in the same row, as where the outline curves
        // through it. The square style must show neither.
        EXPECT_EQ(corner, style == SegmentedControl::Style::Rounded);
    }
}

TEST(SegmentedControlTest, AClickOrAnArrowKeySelectsAndReportsOnlyAChange)
{
    SegmentedControl control;
    control.addSegment(QStringLiteral("Fixed"), 80);
    control.addSegment(QStringLiteral("Proportional"), 80);
    control.setSelectedSegment(0);
    control.resize(200, 18);
    control.show();
    // Attached after the first selection, so the spy counts only what the user's actions cause.
    QSignalSpy selected(&control, &SegmentedControl::segmentSelected);
    // Segment 0 is already selected, so clicking it must not be reported.
    QTest::mouseClick(&control, Qt::LeftButton, {}, control.segmentRect(0).center().toPoint());
    EXPECT_EQ(selected.size(), 0);
    QTest::mouseClick(&control, Qt::LeftButton, {}, control.segmentRect(1).center().toPoint());
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0][0].toInt(), 1);
    // Screen readers find each segment by name, with its checked state, and can press it.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&control);
    ASSERT_TRUE(accessible);
    ASSERT_EQ(accessible->childCount(), 2);
    QAccessibleInterface* proportional = accessible->child(1);
    EXPECT_EQ(proportional->text(QAccessible::Name), QStringLiteral("Proportional"));
    EXPECT_TRUE(proportional->state().checked);
    const QRect rect = proportional->rect();
    // QAccessible gives rectangles and takes points in screen coordinates, so the rectangle's
    // centre can be passed as it is. The pointers are compared, so the lookup must return the same
    // interface object as child(1).
    EXPECT_EQ(accessible->childAt(rect.center().x(), rect.center().y()), proportional);
    QAccessibleInterface* fixed = accessible->child(0);
    ASSERT_TRUE(fixed->actionInterface());
    EXPECT_FALSE(fixed->state().checked);
    // A press and a release away from the segment choose nothing.
    QTest::mousePress(&control, Qt::LeftButton, {}, control.segmentRect(0).center().toPoint());
    // The press was on segment 0 and the release is on segment 1, which was selected before, so
    // the selection stays at 1.
    QTest::mouseRelease(&control, Qt::LeftButton, {}, control.segmentRect(1).center().toPoint());
    EXPECT_EQ(control.selectedSegment(), 1);
    fixed->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Waited for, since the selection need not have changed by the time doAction returns.
    EXPECT_TRUE(test::waitUntil([&] { return control.selectedSegment() == 0; }));
    QTest::keyClick(&control, Qt::Key_Right);
    EXPECT_EQ(control.selectedSegment(), 1);
    QTest::keyClick(&control, Qt::Key_Left);
    EXPECT_EQ(control.selectedSegment(), 0);
    QTest::keyClick(&control, Qt::Key_Left);
    // The four reports are the click on segment 1, the accessible press, the Right key and the
    // first Left key. The last Left key adds none.
    EXPECT_EQ(selected.size(), 4) << "nothing left of the first segment";
}

} // namespace
} // namespace qy
