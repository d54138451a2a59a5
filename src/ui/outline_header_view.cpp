#include "ui/outline_header_view.h"

#include "ui/kind_checkbox.h"
#include "ui/outline_columns.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace qy {

namespace {

const QColor kStripColour(32, 32, 32);
const QColor kHeaderText(204, 204, 204);
const QColor kPill(80, 78, 207);
const QColor kArrow(204, 204, 204);
const QColor kButtonColour(18, 18, 18);
const QColor kButtonOn(70, 70, 78);
const QColor kSeparator(0, 0, 0);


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
{
    setStretchLastSection(true);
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
    viewport()->update();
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

QRect OutlineHeaderView::barModeRect(bool proportional) const
{
    const OutlineColumns::HeaderGeometry g = OutlineColumns::header(viewport()->rect());
    return proportional ? g.proportionalBars : g.fixedBars;
}

OutlineHeaderView::Hit OutlineHeaderView::hitAt(const QPoint& pos) const
{
    for (OutlineSortKey key : { OutlineSortKey::Name, OutlineSortKey::Modified, OutlineSortKey::TotalSize,
                                OutlineSortKey::Gain }) {
        if (sortHeaderRect(key).contains(pos))
            return { Part::Sort, key };
    }
    if (barModeRect(false).contains(pos))
        return { Part::Fixed, OutlineSortKey::Name };
    if (barModeRect(true).contains(pos))
        return { Part::Proportional, OutlineSortKey::Name };
    return {};
}

void OutlineHeaderView::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton ? hitAt(event->position().toPoint()) : Hit {};
    viewport()->update();
    event->accept();
}

void OutlineHeaderView::mouseDoubleClickEvent(QMouseEvent* event)
{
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
    viewport()->update();
    event->accept();
    // A release away from the header it was pressed on does nothing.
    if (pressed.part == Part::None || !(hitAt(event->position().toPoint()) == pressed))
        return;
    switch (pressed.part) {
    case Part::Sort: {
        bool& ascending = m_ascending[static_cast<size_t>(pressed.key)];
        if (m_hasSortKey && m_sortKey == pressed.key)
            ascending = !ascending;
        m_sortKey = pressed.key;
        m_hasSortKey = true;
        emit sortRequested(pressed.key, ascending);
        break;
    }
    case Part::Fixed:
    case Part::Proportional: {
        const bool proportional = pressed.part == Part::Proportional;
        if (proportional != m_proportional) {
            m_proportional = proportional;
            emit barModeRequested(proportional);
        }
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
        textRect.setRight(static_cast<int>(right - s - 4));
    }
    painter.setPen(kHeaderText);
    painter.drawText(textRect, alignment | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));
}

void OutlineHeaderView::paintBarModeButton(QPainter& painter, const QRect& rect, const QString& text, bool on,
                                           bool pressed) const
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(70, 70, 70), 1));
    painter.setBrush(pressed ? kButtonOn.lighter(130) : (on ? kButtonOn : kButtonColour));
    painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.setPen(on ? QColor(235, 235, 235) : QColor(150, 150, 150));
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.save();
    painter.setFont(font);
    painter.drawText(rect, Qt::AlignCenter, text);
    painter.restore();
}

void OutlineHeaderView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const QRect strip = viewport()->rect();
    painter.fillRect(strip, kStripColour);
    painter.fillRect(QRect(strip.left(), strip.bottom(), strip.width(), 1), kSeparator);
    painter.setFont(headerFont(font()));
    const OutlineColumns::HeaderGeometry g = OutlineColumns::header(strip);
    paintSortHeader(painter, OutlineSortKey::Name, tr("Name"), g.name, Qt::AlignLeft);
    paintSortHeader(painter, OutlineSortKey::Modified, tr("Last Modified"), g.modified, Qt::AlignLeft);
    paintSortHeader(painter, OutlineSortKey::TotalSize, tr("Total Size"), g.totalSize, Qt::AlignRight);
    paintSortHeader(painter, OutlineSortKey::Gain, tr("Potential Space Savings"), g.gain, Qt::AlignHCenter);
    paintBarModeButton(painter, g.fixedBars, tr("Fixed"), !m_proportional, m_pressed.part == Part::Fixed);
    paintBarModeButton(painter, g.proportionalBars, tr("Proportional"), m_proportional,
                       m_pressed.part == Part::Proportional);
    for (GeneratedMediaKind kind : kGeneratedMediaKinds) {
        if (g.kinds[kind].width() == 0)
            continue;
        painter.setPen(kindColour(kind));
        painter.drawText(g.kinds[kind], Qt::AlignCenter, kindHeaderText(kind));
    }
}

} // namespace qy
