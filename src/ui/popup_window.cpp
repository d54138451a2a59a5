/*
 * Wraps a content widget in a panel that sits over its host, sizes itself by its layout and draws
 * a background with an arrow. Changes of point, shape, content size or host size end in
 * redisplay(), which asks place() for the geometry and stores the placement that the margins and
 * backgroundPath() read. The focus code remembers the control the keyboard came from and hands the
 * focus back to it.
 */
#include "ui/popup_window.h"

#include <QApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qy {

// TrackingWidget

TrackingWidget::TrackingWidget(QWidget* parent)
    : QWidget(parent)
{
}

void TrackingWidget::enterEvent(QEnterEvent*)
{
    emit entered(this);
}

void TrackingWidget::leaveEvent(QEvent*)
{
    emit exited(this);
}

void TrackingWidget::mousePressEvent(QMouseEvent* event)
{
    // Accepting the press keeps it from passing up to the popup and the host underneath.
    event->accept();
    emit clicked(this);
}

// PopupWindow

PopupWindow* PopupWindow::create(QWidget* content, const QPoint& point, QWidget* host, qreal distance)
{
    if (!content || !host)
        return nullptr;
    return new PopupWindow(content, point, host, distance);
}

PopupWindow::PopupWindow(QWidget* content, const QPoint& point, QWidget* host, qreal distance)
    : QWidget(host)
    , m_content(content)
    , m_point(point)
    , m_distance(distance)
{
    // An explicit hide keeps the popup hidden when its host is shown later; showPopup() brings it
    // up.
    hide();
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The popup's size is always the layout's size hint, so a change in the content resizes the
    // popup.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    m_contentView = new TrackingWidget(this);
    outer->addWidget(m_contentView);
    auto* inner = new QHBoxLayout(m_contentView);
    inner->setSpacing(0);
    inner->addWidget(content);
    connect(m_contentView, &TrackingWidget::entered, this, [this] { emit mouseEntered(this); });
    connect(m_contentView, &TrackingWidget::exited, this, [this] { emit mouseExited(this); });
    setUpMargins();
    host->installEventFilter(this);
    // Only a move from outside the popup to inside it, within one window, sets the origin. Moves
    // between the popup's own controls leave it alone, as does focus arriving from no widget.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (now && isAncestorOf(now) && old && old != this && !isAncestorOf(old) && old->window() == window())
            m_keyboardOrigin = old;
    });
}

void PopupWindow::setUpMargins()
{
    // The same margin inside the background's outline as around the
    // content, so the drawn shape and the content never drift apart.
    const int m = int(std::ceil(m_viewMargin + m_borderWidth));
    // The arrow's side gets extra room: with the defaults, margin 2 and arrow 16, the left margin
    // is 18 and the others 2. The room stays even when the arrow is switched off.
    const int arrow = int(std::ceil(m_arrowHeight));
    m_contentView->layout()->setContentsMargins(m + (m_placement.arrowOnRight ? 0 : arrow), m,
                                                m + (m_placement.arrowOnRight ? arrow : 0), m);
}

void PopupWindow::setPoint(const QPoint& point)
{
    m_point = point;
    redisplay();
}

qreal PopupWindow::smallerContentSide() const
{
    // Before the first layout the content may have no size yet, so its hint stands in. Without
    // content the invalid size gives 0.
    const QSize size = m_content ? (m_content->size().isEmpty() ? m_content->sizeHint() : m_content->size()) : QSize();
    return std::max(0, std::min(size.width(), size.height()));
}

void PopupWindow::setViewMargin(qreal margin)
{
    if (margin == m_viewMargin)
        return;
    m_viewMargin = std::max(0.0, margin);
    // The radius limit depends on the margin just stored, so the radius is cut again, and through
    // it the arrow base.
    setCornerRadius(m_cornerRadius);
    setUpMargins();
    redisplay();
}

void PopupWindow::setArrowBaseWidth(qreal width)
{
    // Content 100 by 30 with margin 2 and radius 8 allows a base of 4 + 30 - 8 = 26.
    m_arrowBaseWidth = std::max(0.0, std::min(width, 2 * m_viewMargin + smallerContentSide() - m_cornerRadius));
    redisplay();
}

void PopupWindow::setArrowHeight(qreal height)
{
    if (height == m_arrowHeight)
        return;
    m_arrowHeight = std::max(0.0, height);
    setUpMargins();
    redisplay();
}

void PopupWindow::setCornerRadius(qreal radius)
{
    // The same 100 by 30 content with a base of 20 gives (34 - 20) / 2 = 7, so a radius of 8
    // becomes 7. The cut value is what is stored; larger content later does not bring the old one
    // back.
    const qreal limit = (2 * m_viewMargin + smallerContentSide() - m_arrowBaseWidth) / 2;
    m_cornerRadius = std::clamp(radius, 0.0, std::max(0.0, limit));
    setArrowBaseWidth(m_arrowBaseWidth);
}

void PopupWindow::setHasArrow(bool hasArrow)
{
    if (hasArrow == m_hasArrow)
        return;
    m_hasArrow = hasArrow;
    update();
}

void PopupWindow::showPopup()
{
    // Placed before showing so it does not appear in an old spot, and again after, since showing
    // can polish the content and change its size hint.
    redisplay();
    raise();
    show();
    redisplay();
}

PopupWindow::Placement PopupWindow::place(const QRect& area, const QPoint& target, const QSize& size, qreal distance)
{
    Placement placement;
    const int w = size.width(), h = size.height();
    const int gap = int(std::round(distance));
    int x = target.x() + gap;
    if (x + w > area.right() + 1) {
        const int leftX = target.x() - gap - w;
        const int roomRight = area.right() + 1 - (target.x() + gap);
        const int roomLeft = target.x() - gap - area.left();
        // The left side wins if the popup fits there or if it has more room than the right. With
        // the area from 4 to 396, a target at 350, a gap of 10 and a width of 100, the right would
        // end at 460, so x becomes 240.
        if (leftX >= area.left() || roomLeft > roomRight) {
            x = leftX;
            placement.arrowOnRight = true;
        }
        // The inner max keeps the bounds in order when the popup is wider than the area; it then
        // starts at the area's left edge.
        x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - w));
    }
    const int y = std::clamp(target.y() - h / 2, area.top(), std::max(area.top(), area.bottom() + 1 - h));
    placement.geometry = QRect(x, y, w, h);
    // Measured from the popup's top after the push inwards: target 20 and height 80 put y at 4,
    // not -20, and the arrow at 16.
    placement.arrowY = target.y() - y;
    return placement;
}

void PopupWindow::redisplay()
{
    // The flag stops a nested call, raised by the layout or geometry changes below, from starting
    // over.
    if (m_resizing || !host())
        return;
    m_resizing = true;
    const QRect area = host()->rect().adjusted(EdgeMargin, EdgeMargin, -EdgeMargin, -EdgeMargin);
    // Brings the layout up to date, so that sizeHint() below counts the latest content.
    if (QLayout* outer = layout())
        outer->activate();
    const bool wasOnRight = m_placement.arrowOnRight;
    m_placement = place(area, m_point, sizeHint(), m_distance);
    // Changing sides swaps the left and right margins but keeps their sum, so the size just placed
    // still holds.
    if (m_placement.arrowOnRight != wasOnRight) {
        setUpMargins();
        layout()->activate();
    }
    setGeometry(m_placement.geometry);
    update();
    m_resizing = false;
}

QPainterPath PopupWindow::backgroundPath() const
{
    // The body leaves out the arrow's strip. The outline runs clockwise from the top left, which
    // is why the arcs sweep by -90 and a left arrow is drawn from bottom to top.
    const bool arrowLeft = !m_placement.arrowOnRight;
    // Edges on whole pixels, so the filled outline stays crisp.
    const QRectF inner = QRectF(rect()).adjusted(arrowLeft ? m_arrowHeight : 0, 0, arrowLeft ? 0 : -m_arrowHeight, 0);
    const qreal left = inner.left(), right = inner.right(), top = inner.top(), bottom = inner.bottom();
    const qreal r = std::min({ m_cornerRadius, inner.width() / 2, inner.height() / 2 });
    const qreal b = m_arrowBaseWidth / 2;
    // The arrow stays on the straight part of its side.
    const qreal low = top + r + b, high = bottom - r - b;
    // At height 60, radius 8 and base 20 the arrow's centre stays between 18 and 42. At height 30
    // the limits cross (18 and 12), so it goes to the middle, 15.
    const qreal arrowY = low <= high ? std::clamp(m_placement.arrowY, low, high) : (top + bottom) / 2;

    QPainterPath path;
    path.moveTo(left + r, top);
    path.lineTo(right - r, top);
    path.arcTo(QRectF(right - 2 * r, top, 2 * r, 2 * r), 90, -90);
    if (m_hasArrow && !arrowLeft) {
        path.lineTo(right, arrowY - b);
        path.lineTo(right + m_arrowHeight, arrowY);
        path.lineTo(right, arrowY + b);
    }
    path.lineTo(right, bottom - r);
    path.arcTo(QRectF(right - 2 * r, bottom - 2 * r, 2 * r, 2 * r), 0, -90);
    path.lineTo(left + r, bottom);
    path.arcTo(QRectF(left, bottom - 2 * r, 2 * r, 2 * r), 270, -90);
    if (m_hasArrow && arrowLeft) {
        path.lineTo(left, arrowY + b);
        path.lineTo(left - m_arrowHeight, arrowY);
        path.lineTo(left, arrowY - b);
    }
    path.lineTo(left, top + r);
    path.arcTo(QRectF(left, top, 2 * r, 2 * r), 180, -90);
    path.closeSubpath();
    return path;
}

bool PopupWindow::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // The content changed size (a comment grew a line): place it again.
    if (event->type() == QEvent::LayoutRequest && isVisible())
        redisplay();
    return handled;
}

bool PopupWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Only watches: the host still gets its event, and its rect already has the new size here.
    if (watched == host() && event->type() == QEvent::Resize && isVisible())
        redisplay();
    return QWidget::eventFilter(watched, event);
}

void PopupWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        // Hiding comes first so that focus inside can go back through focusNextPrevChild().
        // Deletion waits for the event loop because this handler is still running.
        hide();
        deleteLater();
        return;
    }
    QWidget::keyPressEvent(event);
}

QWidget* PopupWindow::nextTabStop(bool next) const
{
    QWidget* from = QApplication::focusWidget();
    if (!from)
        return nullptr;
    // The focus chain is a ring, so the walk ends on returning to its start, with null if no other
    // widget takes Tab.
    for (QWidget* w = next ? from->nextInFocusChain() : from->previousInFocusChain(); w && w != from;
         w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() && !w->focusProxy())
            return w;
    }
    return nullptr;
}

bool PopupWindow::focusNextPrevChild(bool next)
{
    QWidget* origin = m_keyboardOrigin;
    // An origin that was deleted, hidden, disabled or moved to another window is passed over, and
    // Qt's own order applies. A null next stop counts as leaving the popup.
    const bool usable = origin && origin->isVisible() && origin->isEnabled() && origin->window() == window();
    // Hidden with the keyboard in it, or Tab leaving it: back where it came from.
    if (usable && (!isVisible() || !isAncestorOf(nextTabStop(next)))) {
        origin->setFocus(Qt::OtherFocusReason);
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

void PopupWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = backgroundPath();
    // The corners and the strip beside the arrow stay unpainted, so the host shows through them.
    painter.fillPath(path, m_popupColor);
    if (m_borderWidth > 0) {
        // Twice as wide, half of it kept inside the outline.
        painter.setClipPath(path);
        painter.setPen(QPen(m_borderColor, 2 * m_borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
}

} // namespace qy
