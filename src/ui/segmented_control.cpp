/*
 * Shows a centred row of fixed-width segments of which one can be selected. Painting, hit testing
 * and tooltips all take their geometry from segmentRects(), so what is drawn and what reacts to
 * the pointer agree. Mouse and arrow keys go through chooseSegment(), which selects and then emits
 * segmentSelected; setSelectedSegment() alone changes the selection without that signal. Screen
 * readers are told about selection and focus separately, through the accessible object of each
 * segment.
 */
#include "ui/segmented_control.h"

#include "ui/segmented_control_accessibility.h"

#include <QAccessible>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <numeric>
#include <utility>

namespace qy {

namespace {

// An opaque grey: 0 is black and 1 is white.
QColor white(qreal level)
{
    return QColor::fromRgbF(float(level), float(level), float(level));
}

// Tells screen readers that the segment now holds the keyboard.
void announceFocus(SegmentedControl* control, int segment)
{
    if (!QAccessible::isActive())
        return;
    if (QAccessibleInterface* accessible = segmentAccessible(control, segment)) {
        QAccessibleEvent event(accessible, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace

SegmentedControl::SegmentedControl(QWidget* parent)
    : QWidget(parent)
{
    // The initialiser of a static local runs once, so the factory is installed with the first
    // control and not again for later ones.
    static const bool accessible = [] {
        QAccessible::installFactory(segmentedControlAccessibleFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    setFocusPolicy(Qt::StrongFocus);
}

// Answers the index of the new segment, which is the count before it was added: 0 for the first.
// The selection is left as it was. The size hint is the sum of the widths, so layouts have to be
// told.
int SegmentedControl::addSegment(const QString& label, int width, const QIcon& image)
{
    const int segment = count();
    m_segments.push_back({ label, QString(), image, width });
    updateGeometry();
    update();
    return segment;
}

void SegmentedControl::setStyle(Style style)
{
    m_style = style;
    update();
}

void SegmentedControl::setSelectedSegment(int segment)
{
    // An index out of range is ignored, so passing -1 does not clear the selection.
    if (segment < 0 || segment >= count() || segment == m_selected)
        return;
    const int previous = m_selected;
    m_selected = segment;
    update();
    if (!QAccessible::isActive())
        return;
    // Both the segment that lost the selection and the one that gained it have changed; the
    // previous index is negative if none was selected.
    for (const int changed : { previous, segment }) {
        QAccessibleInterface* accessible = changed >= 0 ? segmentAccessible(this, changed) : nullptr;
        if (!accessible)
            continue;
        // The event names the state that changed, not its new value, so the same one serves for
        // both segments.
        QAccessible::State checked;
        checked.checked = true;
        QAccessibleStateChangeEvent event(accessible, checked);
        QAccessible::updateAccessibility(&event);
    }
    if (hasFocus())
        announceFocus(this, segment);
}

void SegmentedControl::chooseSegment(int segment)
{
    // Repeats the test of setSelectedSegment() so that no signal is sent when nothing changes. The
    // signal comes after the change, so receivers already find the new selection.
    if (segment < 0 || segment >= count() || segment == m_selected)
        return;
    setSelectedSegment(segment);
    emit segmentSelected(segment);
}

// Answers -1 beside the row. QRectF::contains() counts the edges as inside, so a point exactly on
// a shared edge belongs to the left segment.
int SegmentedControl::segmentAt(const QPointF& point) const
{
    const std::vector<QRectF> rects = segmentRects(widths(), QRectF(rect()));
    for (size_t i = 0; i < rects.size(); ++i) {
        if (rects[i].contains(point))
            return int(i);
    }
    return -1;
}

std::vector<int> SegmentedControl::widths() const
{
    std::vector<int> all;
    for (const Segment& segment : m_segments)
        all.push_back(segment.width);
    return all;
}

std::vector<QRectF> SegmentedControl::segmentRects(const std::vector<int>& widths, const QRectF& frame)
{
    const int total = std::accumulate(widths.begin(), widths.end(), 0);
    // Widths of 40 and 60 in a frame 120 wide leave 20, so the segments start at 10 and 50. If the
    // widths exceed the frame, the row overhangs equally on both sides.
    qreal x = frame.x() + (frame.width() - total) / 2.0;
    std::vector<QRectF> rects;
    for (int width : widths) {
        rects.emplace_back(x, frame.y(), width, frame.height());
        x += width;
    }
    return rects;
}

// Does not check the index: callers must pass one that exists.
QRectF SegmentedControl::segmentRect(int segment) const
{
    return segmentRects(widths(), QRectF(rect()))[size_t(segment)];
}

QSize SegmentedControl::sizeHint() const
{
    const std::vector<int> all = widths();
    return { std::accumulate(all.begin(), all.end(), 0), 18 };
}

void SegmentedControl::keyPressEvent(QKeyEvent* event)
{
    const int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    if (step == 0 || count() == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Stops at the ends without wrapping: Right on the last segment clamps to that segment, which
    // chooseSegment() ignores. With nothing selected (-1), Left gives -2 and Right gives 0, and
    // both end on the first segment. The test for an empty control above keeps the clamp's upper
    // bound from falling below 0.
    chooseSegment(std::clamp(m_selected + step, 0, count() - 1));
}

void SegmentedControl::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // After the toolkit's own notice of the control, so that readers end on the segment.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Checked again because the focus may have moved on before the queued call runs.
            if (hasFocus() && m_selected >= 0)
                announceFocus(this, m_selected);
        },
        Qt::QueuedConnection);
}

void SegmentedControl::mousePressEvent(QMouseEvent* event)
{
    // Remembers the segment for the release. Pressing another button meanwhile sets it to -1 and
    // so cancels the pending click.
    m_pressed = event->button() == Qt::LeftButton ? segmentAt(event->position()) : -1;
    event->accept();
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent* event)
{
    // Only a release over the segment that was pressed selects it.
    const int pressed = std::exchange(m_pressed, -1);
    if (event->button() == Qt::LeftButton && pressed >= 0 && segmentAt(event->position()) == pressed)
        chooseSegment(pressed);
    event->accept();
}

QPainterPath SegmentedControl::segmentPath(int segment, const QRectF& rect) const
{
    QPainterPath path;
    const bool first = segment == 0;
    const bool last = segment == count() - 1;
    if (m_style != Style::Rounded || (!first && !last)) {
        path.addRect(rect);
        return path;
    }
    path.addRoundedRect(rect, Radius, Radius);
    // The side that meets another segment is square.
    QPainterPath square;
    // Uniting with a rectangle that starts 4 in from the outer side squares off the two inner
    // corners. A lone segment is both first and last, adds nothing here and keeps all four corners
    // round.
    if (first && !last)
        square.addRect(rect.adjusted(4, 0, 0, 0));
    else if (last && !first)
        square.addRect(rect.adjusted(0, 0, -4, 0));
    return path.united(square);
}

void SegmentedControl::paintInterior(QPainter& painter, const Segment& segment, const QRectF& rect) const
{
    const QString label = segment.label;
    QSizeF imageSize;
    QPixmap image;
    if (!segment.image.isNull()) {
        // Scaled down to the segment's height less 4, in proportion.
        const int side = std::max(0, int(rect.height()) - 4);
        image = segment.image.pixmap(QSize(side, side), devicePixelRatioF());
        // The pixmap is measured in device pixels and the layout in logical ones: 28 pixels at a
        // ratio of 2 take up 14.
        imageSize = QSizeF(image.size()) / image.devicePixelRatio();
    }
    const QFontMetricsF metrics(font());
    const qreal labelWidth = label.isEmpty() ? 0 : metrics.horizontalAdvance(label);
    const qreal gap = !image.isNull() && !label.isEmpty() ? ImageToLabel : 0;
    const qreal total = imageSize.width() + gap + labelWidth;
    qreal x = rect.x() + (rect.width() - total) / 2.0;
    // Centring a label 50 wide in a segment 40 wide would start it 5 before the edge; it starts at
    // 3 instead and is elided to the remaining 37.
    if (image.isNull())
        x = std::max(x, rect.x() + 3); // a label alone starts at least 3 points in
    if (!image.isNull()) {
        painter.drawPixmap(QPointF(x, rect.y() + (rect.height() - imageSize.height()) / 2.0), image);
        x += imageSize.width() + gap;
    }
    if (!label.isEmpty()) {
        painter.setPen(white(0.65));
        painter.drawText(QRectF(x, rect.y(), rect.right() - x, rect.height()),
            Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(label, Qt::ElideRight, rect.right() - x));
    }
}

void SegmentedControl::setSegmentDescription(int segment, const QString& description)
{
    if (segment >= 0 && segment < count())
        m_segments[size_t(segment)].description = description;
}

bool SegmentedControl::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int segment = segmentAt(help->pos());
        const QString tip = segment >= 0 ? segmentDescription(segment) : QString();
        // Hides a tip still showing from a neighbouring segment. A shown tip is tied to its
        // segment's rectangle, so it goes away when the pointer leaves that segment.
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, this, segmentRect(segment).toAlignedRect());
        return true;
    }
    return QWidget::event(event);
}

void SegmentedControl::paintEvent(QPaintEvent*)
{
    // front() and back() below need at least one segment.
    if (m_segments.empty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const std::vector<QRectF> rects = segmentRects(widths(), QRectF(rect()));
    const QRectF span = rects.front().united(rects.back());
    for (int i = 0; i < count(); ++i) {
        const QRectF& r = rects[size_t(i)];
        QLinearGradient gradient(r.topLeft(), r.bottomLeft());
        const bool selected = i == m_selected;
        // The selected segment is the darker one, at 0.21 to 0.19 against 0.27 to 0.24.
        gradient.setColorAt(0, white(selected ? 0.21 : 0.27));
        gradient.setColorAt(1, white(selected ? 0.19 : 0.24));
        painter.fillPath(segmentPath(i, r), gradient);
        paintInterior(painter, m_segments[size_t(i)], r);
    }
    painter.save();
    // Strokes on whole pixels: the outline just inside the span.
    painter.setRenderHint(QPainter::Antialiasing, m_style == Style::Rounded);
    painter.setPen(QPen(white(0.17), 1));
    painter.setBrush(Qt::NoBrush);
    // A pen 1 wide is centred on its path, so moving the path in by half a pixel makes the stroke
    // fill exactly the outermost pixels of the span.
    const QRectF outline = span.adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_style == Style::Rounded)
        painter.drawRoundedRect(outline, Radius, Radius);
    else
        painter.drawRect(outline);
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (size_t i = 0; i + 1 < rects.size(); ++i) {
        // The divider takes the last pixel column of each segment but the final one: with a first
        // segment from 0 to 40 it is drawn at x = 39.
        const int x = int(rects[i].right()) - 1;
        painter.drawLine(QPointF(x, span.top()), QPointF(x, span.bottom() - 1));
    }
    painter.restore();
}

} // namespace qy
