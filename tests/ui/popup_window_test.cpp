/*
 * Checks popups that point at a spot in a host window, from plain arithmetic to painted pixels.
 * PopupWindow::place is tested alone with fixed rectangles; the other tests go through create,
 * most of them on the shown window of Host, and read back geometry, outline path, grabbed image or
 * signals. Spots and popup geometry are both in the host's coordinates, so they can be compared
 * directly with each other and with the host's rect.
 */
#include "ui/popup_window.h"

#include "support/screenshot.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace qy {
namespace {

// A dark host window, as the main window is.
struct Host {
    // ASSERT_TRUE contains a return statement that a constructor doesn't accept, hence the lambda.
    // A failure leaves only the lambda: the test is marked failed but runs on.
    Host()
    {
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, QColor(32, 32, 32));
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        window.resize(640, 420);
        window.show();
        [&] { ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)); }();
    }
    // The corner radius 4, arrow base 20, arrow height 10 and gap 5 set here come back as plain
    // numbers in the arrow checks below, so they must change together.
    PopupWindow* popup(const QPoint& point, const QString& text = QStringLiteral("Original Media Files: 12.4 GB"))
    {
        auto* label = new QLabel(text);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, QColor(191, 191, 191));
        label->setPalette(palette);
        PopupWindow* popup = PopupWindow::create(label, point, &window, 5);
        // The look of the row popups.
        popup->setBorderColor(Qt::black);
        // At width 0 no border is painted, so the colour above shows only once a test sets a
        // width.
        popup->setBorderWidth(0);
        popup->setPopupColor(QColor(18, 18, 18, 242));
        popup->setViewMargin(5);
        popup->setCornerRadius(4);
        popup->setArrowBaseWidth(20);
        popup->setArrowHeight(10);
        popup->showPopup();
        return popup;
    }
    QWidget window;
};

TEST(PopupWindow, NeedsContentAndAHost)
{
    QWidget host;
    EXPECT_EQ(PopupWindow::create(nullptr, QPoint(), &host, 5), nullptr);
    // The label has host as its parent, so it is freed with host though no popup is made to take
    // it.
    EXPECT_EQ(PopupWindow::create(new QLabel(&host), QPoint(), nullptr, 5), nullptr);
}

TEST(PopupWindow, PlacementKeepsThePopupInsideItsArea)
{
    const QRect area(4, 4, 632, 412); // a 640 x 420 host less its edge margin
    const QSize size(200, 100);
    struct Case {
        const char* name;
        QPoint target;
        QRect geometry;
        bool arrowOnRight;
        qreal arrowY;
    };
    // With a gap of 5, the first popup starts at x 100 + 5 and y 200 - 100 / 2. Near the top, 10 -
    // 50 = -40 is raised to 4, and the arrow, measured from the popup's top, lands at 10 - 4 = 6.
    // Near the bottom, y stops at 4 + 412 - 100 = 316. At x 500 the right side would end at 705,
    // past the area, so the popup goes left, to 500 - 5 - 200 = 295.
    const Case cases[] = {
        { "centred right of the spot", { 100, 200 }, { 105, 150, 200, 100 }, false, 50 },
        { "near the top: pushed down", { 100, 10 }, { 105, 4, 200, 100 }, false, 6 },
        { "near the bottom: pushed up", { 100, 410 }, { 105, 316, 200, 100 }, false, 94 },
        { "near the right edge: left of the spot", { 500, 200 }, { 295, 150, 200, 100 }, true, 50 },
        { "bottom right corner", { 630, 415 }, { 425, 316, 200, 100 }, true, 99 },
    };
    for (const Case& c : cases) {
        const PopupWindow::Placement placement = PopupWindow::place(area, c.target, size, 5);
        EXPECT_EQ(placement.geometry, c.geometry) << c.name;
        EXPECT_EQ(placement.arrowOnRight, c.arrowOnRight) << c.name;
        EXPECT_EQ(placement.arrowY, c.arrowY) << c.name;
        EXPECT_TRUE(area.contains(placement.geometry)) << c.name;
    }
    // A host too narrow for either side keeps the popup inside from its left edge.
    const PopupWindow::Placement narrow = PopupWindow::place(QRect(0, 0, 250, 300), QPoint(120, 150), size, 5);
    // The right side would end at 120 + 5 + 200 = 325 and the left would start at -85. The
    // expected 50 is 250 - 200, the furthest right the popup still fits.
    EXPECT_EQ(narrow.geometry.x(), 50);
}

TEST(PopupWindow, PopupsAtRowsNearEveryEdgeStayInsideAndPointAtTheirRow)
{
    Host host;
    const QPoint spots[] = { { 30, 8 }, { 620, 12 }, { 320, 210 }, { 40, 412 }, { 630, 405 } };
    QList<PopupWindow*> popups;
    for (const QPoint& spot : spots)
        popups << host.popup(spot);
    qy::test::saveScreenshot(&host.window);

    for (PopupWindow* popup : popups) {
        const QRect inside = host.window.rect().adjusted(PopupWindow::EdgeMargin, PopupWindow::EdgeMargin,
                                                         -PopupWindow::EdgeMargin, -PopupWindow::EdgeMargin);
        EXPECT_TRUE(inside.contains(popup->geometry())) << popup->point().x() << "," << popup->point().y();
        // The arrow lies on the popup's side that faces the spot, at the
        // spot's height where the corners leave room.
        const QPainterPath path = popup->backgroundPath();
        // Halfway along the arrow, whose height is 10, measured from the side it sticks out of.
        const qreal midArrowX = popup->placement().arrowOnRight ? popup->width() - 5 : 5;
        // The arrow's centre must stay a corner radius, 4, plus half the arrow's base, 10, away
        // from top and bottom. A popup lower than 28 has no such range, and the arrow is then
        // expected at mid-height.
        const qreal low = 4 + 10, high = popup->height() - 4 - 10;
        const qreal wantedY = popup->point().y() - popup->y();
        const qreal arrowY = low <= high ? std::clamp(wantedY, low, high) : popup->height() / 2.0;
        EXPECT_TRUE(path.contains(QPointF(midArrowX, arrowY))) << popup->point().x() << "," << popup->point().y();
        // Halfway to its tip the arrow is about 5 to either side of its centre, so a point 8 below
        // must lie outside. This shows that the path has an arrow there, not a straight edge.
        EXPECT_FALSE(path.contains(QPointF(midArrowX, arrowY + 8))) << popup->point().x() << "," << popup->point().y();
        // The side facing the spot is the right one, x plus width, when the arrow is on the right.
        // It should be the gap of 5 away; the limit of 6 leaves room for rounding.
        EXPECT_LT(std::abs(popup->x() + (popup->placement().arrowOnRight ? popup->width() : 0) - popup->point().x()),
                  6);
    }
}

TEST(PopupWindow, SettersClampToWhatThePopupAllows)
{
    Host host;
    PopupWindow* popup = PopupWindow::create(new QLabel(QStringLiteral("x")), QPoint(50, 50), &host.window, 5);
    // A fixed size makes the limits below computable: the smaller side is 20 whatever the font.
    popup->content()->setFixedSize(40, 20);
    popup->setViewMargin(-3);
    EXPECT_EQ(popup->viewMargin(), 0);
    EXPECT_EQ(popup->cornerRadius(), 0); // no room left for a corner with the arrow's base
    popup->setViewMargin(2);
    popup->setArrowBaseWidth(100); // at most 2 x margin + smaller side - corner radius
    EXPECT_EQ(popup->arrowBaseWidth(), 2 * 2 + 20 - 0);
    // The base has to shrink before the radius is tried: at 24 it takes all the room, while at 10
    // it leaves (24 - 10) / 2 = 7 for the corner.
    popup->setArrowBaseWidth(10);
    popup->setCornerRadius(50); // at most (2 x margin + smaller side - arrow base) / 2
    EXPECT_EQ(popup->cornerRadius(), (2 * 2 + 20 - 10) / 2.0);
    EXPECT_EQ(popup->arrowBaseWidth(), 10);

    // Setting values that are already in force must not move or resize the popup.
    const QRect before = popup->geometry();
    popup->setViewMargin(2);
    popup->setArrowHeight(popup->arrowHeight());
    EXPECT_EQ(popup->geometry(), before);
}

TEST(PopupWindow, BorderIsStrokedInsideTheOutlineOnlyWhenItHasAWidth)
{
    Host host;
    PopupWindow* plain = host.popup(QPoint(100, 100));
    PopupWindow* bordered = host.popup(QPoint(100, 300));
    bordered->setBorderColor(Qt::white);
    bordered->setBorderWidth(1);
    // An opaque fill replaces the translucent one, so the grey values read below depend on the
    // fill alone.
    bordered->setPopupColor(QColor(18, 18, 18));
    plain->setPopupColor(QColor(18, 18, 18));
    qy::test::saveScreenshot(&host.window);

    const QImage plainImage = plain->grab().toImage();
    const QImage borderedImage = bordered->grab().toImage();
    // The middle column is clear of the rounded corners and of the arrow. It serves both images
    // because both popups have the same text and so the same width.
    const int x = plain->width() / 2;
    // The top row of pixels: the fill, or the border one pixel wide.
    EXPECT_LT(qGray(plainImage.pixel(x, 0)), 40);
    EXPECT_GT(qGray(borderedImage.pixel(x, 0)), 150);
    // Two rows down, the one pixel border is over and the dark fill is back.
    EXPECT_LT(qGray(borderedImage.pixel(x, 2)), 40);
    // Outside the outline (beside the arrow, in the arrow's room) nothing is drawn.
    EXPECT_EQ(qAlpha(borderedImage.pixel(1, 1)), 0);
}

TEST(PopupWindow, TellsWhenThePointerEntersAndLeaves)
{
    Host host;
    PopupWindow* popup = host.popup(QPoint(200, 200));
    QSignalSpy entered(popup, &PopupWindow::mouseEntered);
    QSignalSpy exited(popup, &PopupWindow::mouseExited);
    // Starts the pointer outside the popup, so that the next move is a real crossing and gives
    // exactly one enter.
    QTest::mouseMove(&host.window, QPoint(20, 20));
    QTest::mouseMove(&host.window, popup->geometry().center());
    EXPECT_EQ(entered.size(), 1);
    QTest::mouseMove(&host.window, QPoint(20, 20));
    EXPECT_EQ(exited.size(), 1);
}

TEST(PopupWindow, FollowsItsContentAndItsHost)
{
    Host host;
    auto* label = new QLabel(QStringLiteral("short"));
    PopupWindow* popup = PopupWindow::create(label, QPoint(600, 200), &host.window, 5);
    popup->showPopup();
    const int narrow = popup->width();
    label->setText(QStringLiteral("a much longer text than before, so the popup grows"));
    // The new text reaches the popup's size through posted layout events, so the event loop has to
    // run before the width is read.
    QTest::qWait(1);
    QCoreApplication::sendPostedEvents();
    EXPECT_GT(popup->width(), narrow);
    EXPECT_TRUE(host.window.rect().contains(popup->geometry()));

    // The spot at x 600 now lies outside the host, yet the popup must still move inside.
    host.window.resize(400, 300);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(host.window.rect().contains(popup->geometry()));
}

} // namespace
} // namespace qy
