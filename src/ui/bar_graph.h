#pragma once

#include "model/row_state.h"

#include <QColor>
#include <QRectF>

#include <array>

class QPainter;

namespace qy {

// What one bar graph draws at a moment: the item's total, the size the bar is
// scaled against (0: no scaling) and the ten fractions, in the bar's order
// (kept HQ, Proxy, Flow, Render, Shared, then the same five marked for
// cleaning). Doubles throughout, so that a change can be animated.
struct BarGraphFrame {
    double totalSize = 0;
    double scaleSize = 0;
    std::array<double, 10> fractions {};

    // The frame of a row's values: scaled against scaleSize in the
    // proportional mode, each bar at its full length otherwise.
    static BarGraphFrame of(const BarGraphValues& values, uint64_t biggestSize, bool proportional);
    static BarGraphFrame interpolated(const BarGraphFrame& from, const BarGraphFrame& to, double progress);
    bool operator==(const BarGraphFrame&) const = default;
};

// The bar drawn in a rectangle: eleven segments (the rest of the item, then
// the kept and the marked shares) whose edges are whole numbers rounded from
// the running sum so that they tile without gaps; the marker stands where the
// kept part ends. An item of size 0 is drawn as an outline only.
struct BarGraphLayout {
    struct Segment {
        double x = 0;
        double width = 0;
    };
    bool empty = false;
    QRectF outline;                 // the bar's whole length (the stroke of an empty bar)
    std::array<Segment, 11> segments {};
    double markerX = 0;             // where the kept part ends
    double barTop = 0;
    double barHeight = 0;

    static BarGraphLayout of(const BarGraphFrame& frame, const QRectF& bounds);
};

// The two gradient colours (bottom, top) of segment i (0 the rest, 1-5 kept,
// 6-10 marked).
std::pair<QColor, QColor> barGraphSegmentColours(int segment);

// Paints the bar; an inaccessible item (offline, missing) at half opacity.
void paintBarGraph(QPainter& painter, const QRectF& bounds, const BarGraphFrame& frame, bool accessible);

// The height of the bar's top edge in the rectangle, where a popup aims its arrow.
double barGraphMidY(const QRectF& bounds);

} // namespace qy
