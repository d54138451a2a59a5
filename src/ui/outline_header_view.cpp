/*
 * Paints the outline's titles and turns clicks on four of them into sort requests, with a
 * two-segment control laid over the bar column to choose the bar mode. Painting, hit testing and
 * placing the control each work out the geometry afresh from the viewport's rectangle, so they
 * agree at any width. A press is remembered until its release, which changes the sort key or its
 * direction and emits the request; the sorting itself is left to whoever receives the signal.
 */
#include "ui/outline_header_view.h"

#include "ui/kind_checkbox.h"
#include "ui/outline_columns.h"
#include "ui/segmented_control.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace qy {

namespace {

const QColor kStripColour(32, 32, 32);
const QColor kHeaderText(204, 204, 204);
const QColor kPill(80, 78, 207);
const QColor kArrow(204, 204, 204);
const QColor kSeparator(0, 0, 0);


// A free function has no tr of its own; going through the class keeps these texts in its
// translation context.
QString kindHeaderText(GeneratedMediaKind kind)
{
    switch (kind) {
    case GeneratedMediaKind::HQ: return OutlineHeaderView::tr("Optim.");
    case GeneratedMediaKind::Proxy: return OutlineHeaderView::tr("Proxy");
    case GeneratedMediaKind::Render: return OutlineHeaderView::tr("Render");
    case GeneratedMediaKind::Shared: return OutlineHeaderView::tr("Shared");
    case GeneratedMediaKind::Flow: return OutlineHeaderView::tr("Flow");
    }
    return {};
}

QFont headerFont(const QFont& base)
{
    QFont font = base;
    font.setPixelSize(12);
    return font;
}

} // namespace

OutlineHeaderView::OutlineHeaderView(QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent)
    , m_barModes(new SegmentedControl(this))
{
    m_barModes->setObjectName(QStringLiteral("barModes"));
    m_barModes->setAccessibleName(tr("Bar Graphs"));
    QFont small = m_barModes->font();
    small.setPixelSize(11);
    m_barModes->setFont(small);
    // The 1000 is arbitrary, as the bar column's width does not depend on the header's. Each half
    // is 78 wide, and 2 more makes 80, so two segments fill the 160 pixel column, gap included.
    const int segmentWidth = OutlineColumns::header(QRect(0, 0, 1000, OutlineColumns::kHeaderHeight)).fixedBars.width() + 2;
    m_barModes->addSegment(tr("Fixed"), segmentWidth);
    m_barModes->addSegment(tr("Proportional"), segmentWidth);
    m_barModes->setSegmentDescription(0, tr("Every bar at full length: how each item's bytes divide"));
    m_barModes->setSegmentDescription(1, tr("Bars to one scale: each item against the largest library"));
    // Set before the connect below, so this starting choice cannot set off barModeRequested.
    m_barModes->setSelectedSegment(0);
    connect(m_barModes, &SegmentedControl::segmentSelected, this, [this](int segment) {
        m_proportional = segment == 1;
        emit barModeRequested(m_proportional);
    });
    setStretchLastSection(true);
    // The base class's own clicking, moving and highlighting work on whole sections, and the
    // outline has just one; the mouse handlers below tell the painted titles apart instead.
    setSectionsClickable(false);
    setSectionsMovable(false);
    setHighlightSections(false);
    setMouseTracking(true);
    setFixedHeight(OutlineColumns::kHeaderHeight);
}

QSize OutlineHeaderView::sizeHint() const
{
    return QSize(QHeaderView::sizeHint().width(), OutlineColumns::kHeaderHeight);
}

// Records a sort chosen elsewhere without emitting sortRequested. The direction is stored per key,
// so the other keys keep theirs.
void OutlineHeaderView::setSortKey(OutlineSortKey key, bool ascending)
{
    m_sortKey = key;
    m_ascending[static_cast<size_t>(key)] = ascending;
    m_hasSortKey = true;
    viewport()->update();
}

void OutlineHeaderView::setProportionalBars(bool proportional)
{
    m_proportional = proportional;
    // Segment 1 means proportional here and in the constructor's lambda; the two must stay in
    // step.
    m_barModes->setSelectedSegment(proportional ? 1 : 0);
}

void OutlineHeaderView::resizeEvent(QResizeEvent* event)
{
    QHeaderView::resizeEvent(event);
    // The geometry is in viewport coordinates but the control is a child of the header, hence the
    // shift by the viewport's position. Uniting both halves also covers the gap between them.
    const OutlineColumns::HeaderGeometry g = OutlineColumns::header(viewport()->rect());
    // Over the viewport, as a child of the header that screen readers find in it.
    m_barModes->setGeometry(g.fixedBars.united(g.proportionalBars).translated(viewport()->pos()));
}

QRect OutlineHeaderView::sortHeaderRect(OutlineSortKey key) const
{
    const OutlineColumns::HeaderGeometry g = OutlineColumns::header(viewport()->rect());
    switch (key) {
    case OutlineSortKey::Name: return g.name;
    case OutlineSortKey::Modified: return g.modified;
    case OutlineSortKey::TotalSize: return g.totalSize;
    case OutlineSortKey::Gain: return g.gain;
    }
    return {};
}

// The kind titles and the bar column are not tested, so they show the plain arrow cursor and
// ignore clicks.
OutlineHeaderView::Hit OutlineHeaderView::hitAt(const QPoint& pos) const
{
    for (OutlineSortKey key : { OutlineSortKey::Name, OutlineSortKey::Modified, OutlineSortKey::TotalSize,
                                OutlineSortKey::Gain }) {
        if (sortHeaderRect(key).contains(pos))
            return { Part::Sort, key };
    }
    return {};
}

void OutlineHeaderView::mousePressEvent(QMouseEvent* event)
{
    // Pressing another button while the left one is held drops the remembered press, so the
    // release then sorts nothing.
    m_pressed = event->button() == Qt::LeftButton ? hitAt(event->position().toPoint()) : Hit {};
    viewport()->update();
    event->accept();
}

void OutlineHeaderView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends a double click in place of the second press. Treating it as a press lets two quick
    // clicks on a title count as two.
    mousePressEvent(event);
}

void OutlineHeaderView::mouseMoveEvent(QMouseEvent* event)
{
    const Hit hit = hitAt(event->position().toPoint());
    viewport()->setCursor(hit.part == Part::None ? Qt::ArrowCursor : Qt::PointingHandCursor);
    event->accept();
}

void OutlineHeaderView::mouseReleaseEvent(QMouseEvent* event)
{
    const Hit pressed = m_pressed;
    m_pressed = {};
    // This only schedules a paint, so the sort key changed further down is already in place when
    // it happens.
    viewport()->update();
    event->accept();
    // A release away from the header it was pressed on does nothing.
    if (pressed.part == Part::None || !(hitAt(event->position().toPoint()) == pressed))
        return;
    switch (pressed.part) {
    case Part::Sort: {
        // A reference, so the flip is remembered for this key. With Name sorted ascending, a click
        // on Name requests descending; a click on Modified then uses that key's stored direction
        // unflipped, and going back to Name requests descending again.
        bool& ascending = m_ascending[static_cast<size_t>(pressed.key)];
        if (m_hasSortKey && m_sortKey == pressed.key)
            ascending = !ascending;
        m_sortKey = pressed.key;
        m_hasSortKey = true;
        emit sortRequested(pressed.key, ascending);
        break;
    }
    case Part::None:
        break;
    }
}

void OutlineHeaderView::paintSortHeader(QPainter& painter, OutlineSortKey key, const QString& text,
                                        const QRect& rect, Qt::Alignment alignment) const
{
    if (rect.isEmpty())
        return;
    const bool selected = m_hasSortKey && m_sortKey == key;
    QRect textRect = rect.adjusted(6, 0, -6, 0);
    if (selected) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kPill);
        painter.drawRoundedRect(QRectF(rect).adjusted(0, 2, 0, -2), 3, 3);
        // The arrow: its base a third of the height wide, its right end as far
        // in from the right edge as it is from the top.
        const double h = rect.height();
        // In a 20 pixel high title s is 6 and m is 7: the arrow is 6 wide and 6 high, 7 pixels
        // from the top, bottom and right edges.
        const double s = 0.3 * h;
        const double m = (h - s) * 0.5;
        const double right = rect.left() + rect.width() - m;
        const double top = rect.top() + m;
        QPainterPath arrow;
        if (isAscending(key)) {
            arrow.moveTo(right - s / 2, top);
            arrow.lineTo(right - s, top + s);
            arrow.lineTo(right, top + s);
        } else {
            arrow.moveTo(right - s, top);
            arrow.lineTo(right, top);
            arrow.lineTo(right - s / 2, top + s);
        }
        arrow.closeSubpath();
        painter.fillPath(arrow, kArrow);
        // Ends the text 4 pixels before the arrow, so a long title is elided instead of running
        // under it.
        textRect.setRight(static_cast<int>(right - s - 4));
    }
    painter.setPen(kHeaderText);
    painter.drawText(textRect, alignment | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));
}

QString OutlineHeaderView::title(OutlineSortKey key)
{
    switch (key) {
    case OutlineSortKey::Name: return tr("Name");
    case OutlineSortKey::Modified: return tr("Last Modified");
    case OutlineSortKey::TotalSize: return tr("Total Size");
    case OutlineSortKey::Gain: return tr("Potential Space Savings");
    }
    return {};
}

void OutlineHeaderView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const QRect strip = viewport()->rect();
    painter.fillRect(strip, kStripColour);
    painter.fillRect(QRect(strip.left(), strip.bottom(), strip.width(), 1), kSeparator);
    // Must come before the titles are painted, as their eliding measures with the painter's font.
    painter.setFont(headerFont(font()));
    const OutlineColumns::HeaderGeometry g = OutlineColumns::header(strip);
    paintSortHeader(painter, OutlineSortKey::Name, title(OutlineSortKey::Name), g.name, Qt::AlignLeft);
    paintSortHeader(painter, OutlineSortKey::Modified, title(OutlineSortKey::Modified), g.modified, Qt::AlignLeft);
    paintSortHeader(painter, OutlineSortKey::TotalSize, title(OutlineSortKey::TotalSize), g.totalSize, Qt::AlignRight);
    paintSortHeader(painter, OutlineSortKey::Gain, title(OutlineSortKey::Gain), g.gain, Qt::AlignHCenter);
    for (GeneratedMediaKind kind : kGeneratedMediaKinds) {
        // The shared kind has no column to write in.
        if (g.kinds[kind].width() == 0)
            continue;
        painter.setPen(kindColour(kind));
        painter.drawText(g.kinds[kind], Qt::AlignCenter, kindHeaderText(kind));
    }
}

} // namespace qy
