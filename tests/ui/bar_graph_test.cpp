/*
 * Checks the bar graph in two stages: the geometry computed from a frame, then the pixels painted
 * from one. Sizes and fractions go through barValues into BarGraphFrame::of, and
 * BarGraphLayout::of turns that frame into segments, an outline and a marker within given bounds.
 * The paint tests draw into an image and sample single pixels. Segments and colours share one
 * numbering: 0 is the rest, 1 to 5 the kept kinds, and the marked kinds follow from 6 in the same
 * order.
 */
#include "ui/bar_graph.h"

#include "outline_test_model.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace qy {
namespace {

using test::barValues;

// Segment edges (right ends) of a layout, relative to the bar's start.
std::vector<double> edges(const BarGraphLayout& layout)
{
    std::vector<double> result;
    for (const BarGraphLayout::Segment& segment : layout.segments) {
        // A kind without a share still has its segment, of width 0, so segments keep fixed
        // indices. Skipping those leaves the visible edges.
        if (segment.width > 0)
            result.push_back(segment.x + segment.width - layout.outline.left());
    }
    return result;
}

// A bar 100 long: bounds of height 20 leave 0.15 x 20 on each side.
const QRectF kBounds(0, 0, 106, 20);

TEST(BarGraphLayoutTest, EdgesAreRoundedFromTheRunningSumWithoutGaps)
{
    // The rest is 1 - 0.333 - 0.334 = 0.333. The running sums 0.333, 0.666 and 1 round to 33, 67
    // and 100, so the widths are 33, 34 and 33. Rounding each width by itself would give 33 three
    // times and leave a gap of 1 at the end.
    BarGraphFrame frame = BarGraphFrame::of(
        barValues(1000, { { GeneratedMediaKind::HQ, 0.333 } }, { { GeneratedMediaKind::HQ, 0.334 } }), 0, false);
    const BarGraphLayout layout = BarGraphLayout::of(frame, kBounds);
    EXPECT_EQ(edges(layout), (std::vector<double> { 33, 67, 100 }));
    // The marker stands where the kept part ends, on the same rounded edge as the segment.
    EXPECT_DOUBLE_EQ(layout.markerX - layout.outline.left(), 67);
    EXPECT_DOUBLE_EQ(layout.barTop, 6);
    EXPECT_DOUBLE_EQ(layout.barHeight, 14);
}

TEST(BarGraphLayoutTest, KindsAreDrawnInTheBarOrder)
{
    // HQ, Proxy, Flow, Render, Shared: each kind 0.1, so segment i + 1 is the i-th kind of the bar.
    const BarGraphFrame frame = BarGraphFrame::of(
        barValues(1000, { { GeneratedMediaKind::Render, 0.1 }, { GeneratedMediaKind::Flow, 0.2 } }), 0, false);
    const BarGraphLayout layout = BarGraphLayout::of(frame, kBounds);
    // Render is passed first here, yet Flow comes first in the bar: the rest takes 70, Flow 70 to
    // 90, Render 90 to 100.
    EXPECT_DOUBLE_EQ(layout.segments[3].width, 20); // kept Flow before kept Render
    EXPECT_DOUBLE_EQ(layout.segments[4].width, 10);
}

// One bar length to check. When proportional is false, biggest has no influence on the length.
struct ScaleCase {
    const char* name;
    uint64_t total;
    uint64_t biggest;
    bool proportional;
    double expectedLength;
    bool empty;
};

class BarGraphScaleTest : public testing::TestWithParam<ScaleCase> { };

TEST_P(BarGraphScaleTest, LengthFollowsTheBarMode)
{
    const ScaleCase& c = GetParam();
    const BarGraphLayout layout
        = BarGraphLayout::of(BarGraphFrame::of(barValues(c.total, {}), c.biggest, c.proportional), kBounds);
    EXPECT_NEAR(layout.outline.width(), c.expectedLength, 1e-9);
    EXPECT_EQ(layout.empty, c.empty);
    if (!c.empty) { // nothing generated: one grey segment, the marker at its right end
        // The marker uses the rounded edge while the outline keeps its exact length: in the "half"
        // case it stands at 51 on an outline 50.5 long.
        EXPECT_NEAR(layout.markerX, layout.outline.left() + std::round(c.expectedLength), 1e-9);
    }
}

// The scaled lengths fit 1 + 99 x total / biggest: 500 of 1000 gives 50.5, and 0 gives 1, so an
// empty item keeps a sliver. A biggest of 0 gives the full length, and a total past the biggest
// stops at 100. The names become part of the test names, so they must be unique and hold just
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BarGraphScaleTest,
    testing::Values(ScaleCase { "equal", 500, 1000, false, 100, false },
                    ScaleCase { "half", 500, 1000, true, 50.5, false },
                    ScaleCase { "biggest", 1000, 1000, true, 100, false },
                    ScaleCase { "noBiggest", 500, 0, true, 100, false },
                    ScaleCase { "grownPastBiggest", 3000, 1000, true, 100, false },
                    ScaleCase { "emptyFull", 0, 0, false, 100, true },
                    ScaleCase { "emptyScaled", 0, 1000, true, 1, true }),
    [](const testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

TEST(BarGraphLayoutTest, StrayFractionsNeverOverflowOrRunBackwards)
{
    // The shares add up to more than 1, one is negative and one is not a number. The loop wants
    // each segment to start exactly where the one before ended; a NaN width would fail the first
    // check, since it compares false with everything.
    BarGraphValues values = barValues(1000, { { GeneratedMediaKind::HQ, 0.9 }, { GeneratedMediaKind::Proxy, -0.4 } },
                                      { { GeneratedMediaKind::Render, 0.6 } });
    values.kept[GeneratedMediaKind::Shared] = std::numeric_limits<double>::quiet_NaN();
    const BarGraphLayout layout = BarGraphLayout::of(BarGraphFrame::of(values, 0, false), kBounds);
    double end = layout.outline.left();
    for (const BarGraphLayout::Segment& segment : layout.segments) {
        EXPECT_GE(segment.width, 0);
        EXPECT_DOUBLE_EQ(segment.x, end);
        end += segment.width;
    }
    EXPECT_LE(end, layout.outline.right() + 1e-9);
    EXPECT_DOUBLE_EQ(layout.segments[0].width, 0); // no rest left
}

TEST(BarGraphLayoutTest, AllMarkedPutsTheMarkerAfterTheRest)
{
    const BarGraphLayout layout = BarGraphLayout::of(
        BarGraphFrame::of(barValues(1000, {}, { { GeneratedMediaKind::HQ, 0.5 }, { GeneratedMediaKind::Flow, 0.25 } }),
                          0, false),
        kBounds);
    // Nothing is kept, so the marker follows the rest directly: 1 - 0.5 - 0.25 = 0.25 of 100.
    EXPECT_DOUBLE_EQ(layout.markerX - layout.outline.left(), 25);
}

TEST(BarGraphLayoutTest, InterpolationRunsFromOneFrameToTheNext)
{
    const BarGraphFrame from = BarGraphFrame::of(barValues(1000, { { GeneratedMediaKind::HQ, 0.2 } }), 0, false);
    const BarGraphFrame to = BarGraphFrame::of(barValues(2000, { { GeneratedMediaKind::HQ, 0.6 } }), 0, false);
    const BarGraphFrame middle = BarGraphFrame::interpolated(from, to, 0.5);
    // A frame's fractions start with kept HQ, unlike the layout's segments, which start with the
    // rest: halfway from 0.2 to 0.6 is 0.4. A progress past 1 must give the end frame exactly.
    EXPECT_DOUBLE_EQ(middle.fractions[0], 0.4);
    EXPECT_DOUBLE_EQ(middle.totalSize, 1500);
    EXPECT_EQ(BarGraphFrame::interpolated(from, to, 1.7), to);
}

// Twice the size of kBounds, so the margins double to 6, the bar's top to 12 and its height to 28.
// The grey 32 fill is what the tests expect wherever nothing is painted.
QImage render(const BarGraphValues& values, bool accessible)
{
    QImage image(212, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(32, 32, 32));
    QPainter painter(&image);
    paintBarGraph(painter, QRectF(0, 0, 212, 40), BarGraphFrame::of(values, 0, false), accessible);
    return image;
}

// The colour halfway up a segment lies between its two gradient colours.
void expectBetween(const QColor& sample, const std::pair<QColor, QColor>& gradient, int slack = 3)
{
    // The range is taken per channel and in either direction, as a gradient may get lighter or
    // darker. The slack allows for rounding in the painting.
    auto within = [&](int v, int a, int b) { return v >= std::min(a, b) - slack && v <= std::max(a, b) + slack; };
    EXPECT_TRUE(within(sample.red(), gradient.first.red(), gradient.second.red())
                && within(sample.green(), gradient.first.green(), gradient.second.green())
                && within(sample.blue(), gradient.first.blue(), gradient.second.blue()))
        << sample.name().toStdString() << " not between " << gradient.first.name().toStdString() << " and "
        << gradient.second.name().toStdString();
}

TEST(BarGraphPaintTest, SegmentsAndMarkerHaveTheirColours)
{
    // Bar from x 6 to 212 - 6, 200 long; rest 0.5, kept HQ 0.25, marked Render 0.25.
    const QImage image = render(
        barValues(1000, { { GeneratedMediaKind::HQ, 0.25 } }, { { GeneratedMediaKind::Render, 0.25 } }), true);
    const int middle = 12 + 28 / 2;
    // The samples lie well inside the rest (6 to 106), kept HQ (106 to 156) and marked Render (156
    // to 206). Colour 9 is the five kept kinds plus Render's fourth place.
    expectBetween(image.pixelColor(50, middle), barGraphSegmentColours(0));
    expectBetween(image.pixelColor(6 + 125, middle), barGraphSegmentColours(1));
    expectBetween(image.pixelColor(6 + 175, middle), barGraphSegmentColours(9));
    // The marker's tip stands on the bar's top at the end of the kept part (x 156).
    EXPECT_EQ(image.pixelColor(156, 2), QColor(191, 191, 191));
    EXPECT_EQ(image.pixelColor(140, 2), QColor(32, 32, 32));
}

TEST(BarGraphPaintTest, AnEmptyItemIsAnOutlineAndAnUnreachableOneIsFaint)
{
    const QImage empty = render(barValues(0, {}), true);
    // x 6 is the outline's left edge; at x 100 the inside of the bar still shows the background.
    EXPECT_EQ(empty.pixelColor(6, 26), QColor(140, 140, 140));
    EXPECT_EQ(empty.pixelColor(100, 26), QColor(32, 32, 32));
    EXPECT_EQ(empty.pixelColor(100, 2), QColor(32, 32, 32)); // no marker

    const QColor faint = render(barValues(1000, {}), false).pixelColor(50, 26);
    const QColor full = render(barValues(1000, {}), true).pixelColor(50, 26);
    // Half opacity over the background: the mean of the full colour and 32, give or take rounding.
    EXPECT_NEAR(faint.red(), (full.red() + 32) / 2, 2);
}

} // namespace
} // namespace qy
