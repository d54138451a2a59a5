/*
 * Turns a row's sizes and shares into a painted bar. BarGraphFrame::of() gathers the numbers in
 * drawing order, interpolated() blends two such frames for an animation, and BarGraphLayout::of()
 * converts a frame and a rectangle into positions. paintBarGraph() computes that layout afresh at
 * each call and then draws it. Indexes tie the parts together: segment 0 is the rest, 1 to 5 are
 * the kept shares, 6 to 10 the marked ones, and fraction i belongs to segment i + 1.
 */
#include "ui/bar_graph.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace qy {

namespace {

// The kinds in the order the bar draws them.
constexpr std::array<GeneratedMediaKind, 5> kBarOrder = { GeneratedMediaKind::HQ, GeneratedMediaKind::Proxy,
                                                          GeneratedMediaKind::Flow, GeneratedMediaKind::Render,
                                                          GeneratedMediaKind::Shared };

struct Gradient {
    int bottom[3];
    int top[3];
};

// Indexed by segment number, so the rows must stay in the order of kBarOrder, first kept and then
// marked, after the grey of the rest.
constexpr std::array<Gradient, 11> kSegmentColours = { {
    { { 127, 127, 127 }, { 160, 160, 160 } }, // rest
    { { 44, 86, 156 }, { 62, 116, 189 } },    // kept HQ
    { { 111, 66, 201 }, { 144, 91, 226 } },   // kept Proxy
    { { 131, 48, 129 }, { 165, 67, 162 } },   // kept Flow
    { { 45, 115, 33 }, { 63, 148, 46 } },     // kept Render
    { { 0, 130, 125 }, { 51, 171, 167 } },    // kept Shared
    { { 39, 50, 65 }, { 43, 60, 83 } },       // marked HQ
    { { 53, 45, 68 }, { 64, 52, 84 } },       // marked Proxy
    { { 56, 44, 55 }, { 68, 50, 66 } },       // marked Flow
    { { 40, 55, 37 }, { 44, 67, 39 } },       // marked Render
    { { 34, 57, 56 }, { 34, 72, 71 } },       // marked Shared
} };

const QColor kEmptyOutline(140, 140, 140);
const QColor kMarker(191, 191, 191);

// Halves away from zero, in single precision, as the edges are specified.
double roundedEdge(double value) { return std::round(static_cast<float>(value)); }

} // namespace

BarGraphFrame BarGraphFrame::of(const BarGraphValues& values, uint64_t biggestSize, bool proportional)
{
    BarGraphFrame frame;
    frame.totalSize = static_cast<double>(values.totalSize);
    // Outside the proportional mode the item is scaled against itself, which gives a ratio of 1
    // and so the full length.
    frame.scaleSize = proportional ? static_cast<double>(biggestSize) : frame.totalSize;
    for (size_t i = 0; i < kBarOrder.size(); ++i) {
        frame.fractions[i] = values.kept[kBarOrder[i]];
        // The marked shares follow the five kept ones in the same order of kinds.
        frame.fractions[i + 5] = values.deleted[kBarOrder[i]];
    }
    return frame;
}

BarGraphFrame BarGraphFrame::interpolated(const BarGraphFrame& from, const BarGraphFrame& to, double progress)
{
    // Progress outside 0 to 1 is held at the nearer end, so an animation cannot overshoot its
    // frames.
    const double t = std::clamp(progress, 0.0, 1.0);
    auto mix = [t](double a, double b) { return a + (b - a) * t; };
    BarGraphFrame frame;
    frame.totalSize = mix(from.totalSize, to.totalSize);
    frame.scaleSize = mix(from.scaleSize, to.scaleSize);
    for (size_t i = 0; i < frame.fractions.size(); ++i)
        frame.fractions[i] = mix(from.fractions[i], to.fractions[i]);
    return frame;
}

BarGraphLayout BarGraphLayout::of(const BarGraphFrame& frame, const QRectF& bounds)
{
    const double h = bounds.height();
    // The smallest item still gets 1 % of the length; an item that grew before
    // the biggest size was updated never runs past the full length.
    double scale = 1.0;
    // A total of 50 against a scale of 100 gives 0.5 * 0.99 + 0.01 = 0.505 of the length. A scale
    // size of 0 skips the division and keeps the full length.
    if (frame.scaleSize > 0)
        scale = std::clamp(frame.totalSize / frame.scaleSize * 0.99 + 0.01, 0.0, 1.0);
    // A margin of 0.15 h is left at each side for the marker, whose half width is the same. In a
    // rectangle 200 wide and 20 high, 200 - 6 = 194 remain for a full bar.
    const double length = std::max(0.0, (bounds.width() - 0.3 * h) * scale);

    BarGraphLayout layout;
    layout.barTop = bounds.top() + 0.3 * h;
    layout.barHeight = 0.7 * h;
    const double x0 = bounds.left() + 0.15 * h;
    layout.outline = QRectF(x0, layout.barTop, length, layout.barHeight);
    layout.empty = frame.totalSize <= 0;
    // An empty item keeps its segments at zero width, and its marker position is the left end of
    // the bar.
    if (layout.empty) {
        layout.markerX = x0;
        return layout;
    }

    // Fractions from separately refreshed sizes may stray outside [0, 1] or
    // add up past the whole: clamp them, and shrink them to fit the bar.
    std::array<double, 10> fractions {};
    double sum = 0;
    for (size_t i = 0; i < fractions.size(); ++i) {
        // Clamping would let a NaN through, so values that are not finite become 0 first.
        const double f = std::isfinite(frame.fractions[i]) ? frame.fractions[i] : 0.0;
        fractions[i] = std::clamp(f, 0.0, 1.0);
        sum += fractions[i];
    }
    // Shares of 0.9 and 0.6 add up to 1.5 and become 0.6 and 0.4, which leaves nothing for the
    // rest.
    if (sum > 1.0) {
        for (double& f : fractions)
            f /= sum;
        sum = 1.0;
    }

    // Starts as the share of the rest, and then grows by one fraction per segment, so it is where
    // the current segment ends.
    double running = 1.0 - sum;
    double end = 0;
    for (size_t i = 0; i < layout.segments.size(); ++i) {
        if (i > 0)
            running += fractions[i - 1];
        // Rounding the edge and not the width keeps errors from adding up: thirds of a length of
        // 10 end at 3, 7 and 10, so the widths are 3, 4 and 3. The limit of 1 guards against a
        // floating-point sum slightly past the whole.
        const double width = std::max(0.0, roundedEdge(length * std::min(running, 1.0)) - end);
        layout.segments[i] = { x0 + end, width };
        end += width;
        // Segment 5 is the last kept one, so its right edge is where the marked part begins.
        if (i == 5)
            layout.markerX = x0 + end;
    }
    return layout;
}

std::pair<QColor, QColor> barGraphSegmentColours(int segment)
{
    // A segment outside 0 to 10 makes at() throw std::out_of_range; a negative one becomes a huge
    // index in the cast.
    const Gradient& g = kSegmentColours.at(static_cast<size_t>(segment));
    return { QColor(g.bottom[0], g.bottom[1], g.bottom[2]), QColor(g.top[0], g.top[1], g.top[2]) };
}

void paintBarGraph(QPainter& painter, const QRectF& bounds, const BarGraphFrame& frame, bool accessible)
{
    const BarGraphLayout layout = BarGraphLayout::of(frame, bounds);
    painter.save();
    // Multiplies the painter's own opacity, so a caller that is already fading the row keeps its
    // effect.
    if (!accessible)
        painter.setOpacity(painter.opacity() * 0.5);
    if (layout.empty) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(kEmptyOutline, 1.0));
        painter.setBrush(Qt::NoBrush);
        const QRectF integral = layout.outline.toAlignedRect();
        // The half-pixel inset centres the one-wide pen on pixel rows inside the rectangle, so the
        // stroke stays within it.
        painter.drawRect(integral.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.restore();
        return;
    }
    painter.setPen(Qt::NoPen);
    const double bottom = layout.barTop + layout.barHeight;
    for (size_t i = 0; i < layout.segments.size(); ++i) {
        const BarGraphLayout::Segment& segment = layout.segments[i];
        if (segment.width <= 0)
            continue;
        const auto [low, high] = barGraphSegmentColours(static_cast<int>(i));
        // The gradient spans the bar's height in painter coordinates, so neighbouring segments
        // shade at the same level.
        QLinearGradient gradient(0, bottom, 0, layout.barTop);
        gradient.setColorAt(0.0, low);
        gradient.setColorAt(1.0, high);
        painter.fillRect(QRectF(segment.x, layout.barTop, segment.width, layout.barHeight), gradient);
    }
    const double half = 0.15 * bounds.height();
    QPainterPath marker;
    // A triangle pointing down, with its tip on the bar's top edge and its base on the top of the
    // bounds.
    marker.moveTo(layout.markerX, layout.barTop);
    marker.lineTo(layout.markerX - half, bounds.top());
    marker.lineTo(layout.markerX + half, bounds.top());
    marker.closeSubpath();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(marker, kMarker);
    painter.restore();
}

double barGraphMidY(const QRectF& bounds)
{
    // Rounds the bar's height to a whole number: bounds from 0 to 18 give 18 - 13 = 5, while the
    // layout's unrounded edge is at 5.4.
    return bounds.bottom() - std::round(0.7 * bounds.height());
}

} // namespace qy
