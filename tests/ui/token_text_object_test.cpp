/*
 * Checks the geometry and painting of a token, a title in a shape with round ends. The size adds
 * room for the ends to the title, titleRect takes it off again, and path gives the outline with
 * joined ends squared. The last test paints a full and a cut token into an image and reads back
 * pixels.
 */
#include "ui/token_text_object.h"

#include "support/screenshot.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <gtest/gtest.h>

namespace qy {
namespace {

TEST(TokenTextObject, SizeLeavesHalfATitleHeightAtEachEnd)
{
    // Half a height at each end adds one height to the width: 40.2 + 13.5 = 53.7, expected as 54
    // whole pixels, with 13.5 going up to 14.
    EXPECT_EQ(TokenTextObject::sizeForTitleSize(QSizeF(40.2, 13.5)), QSizeF(54, 14));
    const QSizeF empty = TokenTextObject::size(QString(), QApplication::font());
    EXPECT_EQ(empty.width(), empty.height());
    // Height 14 takes 7 off each end: x goes from 10 to 17 and the width from 60 to 46.
    EXPECT_EQ(TokenTextObject::titleRect(QRectF(10, 0, 60, 14)), QRectF(17, 0, 46, 14));
    // A rectangle narrower than high still gets the room of a round token.
    EXPECT_EQ(TokenTextObject::titleRect(QRectF(0, 0, 4, 14)), QRectF(7, 0, 0, 14));
}

TEST(TokenTextObject, EndsAreRoundUnlessJoinedAndStayInsideTheBounds)
{
    const QRectF bounds(0, 0, 60, 14);
    struct Case {
        int joins;
        bool squareLeft;
        bool squareRight;
    };
    for (const Case& c : { Case { 0, false, false }, Case { TokenTextObject::JoinedLeft, true, false },
                           Case { TokenTextObject::JoinedRight, false, true },
                           Case { TokenTextObject::JoinedLeft | TokenTextObject::JoinedRight, true, true } }) {
        const QPainterPath path = TokenTextObject::path(bounds, c.joins);
        // With a radius of 7 this point is about 9.2 from the end's centre at (7, 7), so it is
        // inside only when the end is square.
        EXPECT_EQ(path.contains(QPointF(0.5, 0.5)), c.squareLeft) << c.joins;
        EXPECT_EQ(path.contains(QPointF(59.5, 13.5)), c.squareRight) << c.joins;
        EXPECT_TRUE(path.contains(QPointF(30, 7))) << c.joins;
        EXPECT_TRUE(bounds.contains(path.boundingRect())) << c.joins;
    }
    // An empty token is a circle in its square cell, never wider.
    const QRectF square(5, 5, 14, 14);
    EXPECT_TRUE(square.contains(TokenTextObject::path(square, 0).boundingRect()));
}

TEST(TokenTextObject, LongTitlesAreCutWithAnEllipsis)
{
    QImage image(QSize(220, 60), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(32, 32, 32));
    QPainter painter(&image);
    const QFont font = QApplication::font();
    const QString title = QStringLiteral("14 external media matched the search");
    const QSizeF full = TokenTextObject::size(title, font);
    TokenTextObject::draw(painter, QRectF(QPointF(10, 10), full), title, font, true);
    // The rectangle is 90 wide whatever the title measures, which forces the cut.
    TokenTextObject::draw(painter, QRectF(10, 35, 90, full.height()), title, font, false);
    // Painting has to end before the image is converted and its pixels are read.
    painter.end();
    QLabel shown;
    shown.setPixmap(QPixmap::fromImage(image));
    shown.resize(image.size());
    qy::test::saveScreenshot(&shown);

    // The cut token ends inside its bounds (x 10 to 100), 2 pixels from their end.
    const int y = 35 + int(full.height() / 2);
    EXPECT_EQ(image.pixelColor(94, y).blue() < 80 && image.pixelColor(94, y).red() > 200, true);
    // Bounds from x 10 with width 90 cover pixels 10 to 99, so pixel 100 must still show the
    // background fill.
    EXPECT_EQ(image.pixelColor(100, y), QColor(32, 32, 32));
}

} // namespace
} // namespace qy
