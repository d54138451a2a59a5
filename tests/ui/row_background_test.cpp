#include "ui/row_background.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace qy {
namespace {

const QColor kDark(32, 32, 32);
const QColor kBox(46, 46, 46);

QImage renderRows(const std::vector<RowLook>& looks, int width = 300, int height = 44)
{
    QImage image(width, height * static_cast<int>(looks.size()), QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    for (size_t i = 0; i < looks.size(); ++i)
        paintRowBackground(painter, QRect(0, static_cast<int>(i) * height, width, height), looks[i]);
    return image;
}

TEST(RowBackgroundTest, HeadMemberAndLastFormOneBoxWithMargins)
{
    const QImage image = renderRows({ { RowGroupType::Head }, { RowGroupType::Member }, { RowGroupType::Last } });
    struct Probe {
        int x, y;
        QColor colour;
    };
    const Probe probes[] = {
        { 150, 2, kDark },    // margin above the head
        { 150, 6, kBox },     // top edge of the box
        { 2, 20, kDark },     // margin left of the head
        { 297, 20, kDark },   // and right of it
        { 6, 6, kDark },      // the rounded upper corner
        { 150, 43, kBox },    // the head runs on into the member
        { 5, 66, kBox },      // member: 5 in from the left
        { 4, 66, kDark },
        { 294, 66, kBox },
        { 295, 66, kDark },
        { 150, 88, kBox },    // the member runs on into the last row
        { 150, 126, kBox },   // last row's bottom edge
        { 150, 129, kDark },  // margin below
        { 6, 126, kDark },    // the rounded lower corner
    };
    for (const Probe& p : probes)
        EXPECT_EQ(image.pixelColor(p.x, p.y), p.colour) << p.x << "," << p.y;
}

TEST(RowBackgroundTest, PlainRowsAreDark)
{
    for (RowGroupType type : { RowGroupType::None, RowGroupType::Single, static_cast<RowGroupType>(7) }) {
        const QImage image = renderRows({ { type } });
        EXPECT_EQ(image.pixelColor(150, 22), kDark);
        EXPECT_EQ(image.pixelColor(2, 2), kDark);
    }
}

QColor blend(const QColor& base, const QColor& over, double alpha)
{
    auto mix = [alpha](int b, int o) { return static_cast<int>(std::lround(b + (o - b) * alpha)); };
    return QColor(mix(base.red(), over.red()), mix(base.green(), over.green()), mix(base.blue(), over.blue()));
}

void expectNear(const QColor& actual, const QColor& expected)
{
    EXPECT_NEAR(actual.red(), expected.red(), 2) << actual.name().toStdString();
    EXPECT_NEAR(actual.green(), expected.green(), 2) << actual.name().toStdString();
    EXPECT_NEAR(actual.blue(), expected.blue(), 2) << actual.name().toStdString();
}

TEST(RowBackgroundTest, SelectionHighlightAndProgressStart)
{
    const QImage image = renderRows({ { RowGroupType::None, true, false },
                                      { RowGroupType::None, true, true },
                                      { RowGroupType::None, false, true },
                                      { RowGroupType::None, false, false, true },
                                      { RowGroupType::None, true, false, true } });
    expectNear(image.pixelColor(150, 22), blend(kDark, QColor(80, 99, 242), 0.46));
    // A selected row under the pointer shows the lighter blue, not the hover grey.
    expectNear(image.pixelColor(150, 66), blend(kDark, QColor(92, 114, 255), 0.46));
    expectNear(image.pixelColor(150, 110), blend(kDark, QColor(55, 55, 55), 0.35));
    // Progress start: 23 wide when not selected, 25 when selected, and a strip at the right.
    const QColor purple = blend(kDark, QColor(96, 48, 140), 0.85);
    expectNear(image.pixelColor(22, 154), purple);
    expectNear(image.pixelColor(23, 154), kDark);
    expectNear(image.pixelColor(299, 154), blend(kDark, QColor(26, 26, 26), 0.85));
    expectNear(image.pixelColor(24, 198), blend(blend(kDark, QColor(80, 99, 242), 0.46), QColor(96, 48, 140), 0.85));
    expectNear(image.pixelColor(25, 198), blend(kDark, QColor(80, 99, 242), 0.46));
}

} // namespace
} // namespace qy
