/*
 * Draws attributed text through a LinkTextLayout and turns mouse, keyboard and accessibility input
 * on its links into linkClicked. Links come as parts, one for each piece of a wrapped run, and the
 * parts of a run share their start position; that start identifies a run across press, release and
 * painting, while the keyboard uses an index into links(). A change of text, font or wrapping goes
 * through relayout, which measures the text and tells the parent layout. The text layout works
 * from its own origin, so positions are shifted by textOrigin on the way in and out.
 */
#include "ui/clickable_text_field.h"

#include "ui/clickable_text_accessibility.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace qy {

ClickableTextField::ClickableTextField(QWidget* parent)
    : QWidget(parent)
    , m_textColor(palette().color(QPalette::WindowText))
{
    installClickableTextAccessibility();
    // Without tracking, moves come in only while a button is down, and the hand cursor would not
    // show on hovering.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_layout.setFont(font());
    m_layout.setTextColor(m_textColor);
}

ClickableTextField::ClickableTextField(const AttributedString& text, QWidget* parent)
    : ClickableTextField(parent)
{
    setAttributedText(text);
}

void ClickableTextField::setAttributedText(const AttributedString& text)
{
    m_layout.setText(text);
    // Both refer to the old text: a character position and a link index.
    m_pressedLink.reset();
    m_focusedLink = -1;
    setAccessibleName(text.text());
    // A field without links is skipped by Tab.
    setFocusPolicy(m_layout.linkRects().isEmpty() ? Qt::NoFocus : Qt::StrongFocus);
    relayout();
}

void ClickableTextField::setWordWrap(bool wrap)
{
    if (wrap == m_wordWrap)
        return;
    m_wordWrap = wrap;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
    relayout();
}

void ClickableTextField::setTextColor(const QColor& color)
{
    m_textColor = color;
    m_layout.setTextColor(color);
    update();
}

void ClickableTextField::setBaseColor(const QColor& color)
{
    m_baseColor = color;
    // Runs the styling again with the present access state, which replaces the text colour, so a
    // colour of one's own is set after this.
    setAccessible(m_accessible);
}

void ClickableTextField::setAccessible(bool accessible)
{
    m_accessible = accessible;
    applyStyling();
}

void ClickableTextField::applyStyling()
{
    const TextStyling styling = TextStyling::forAccess(m_baseColor, m_textColor, m_accessible);
    m_opacity = styling.opacity;
    setTextColor(styling.color);
}

QPointF ClickableTextField::textOrigin() const
{
    return contentsRect().topLeft();
}

QList<LinkTextLayout::LinkRect> ClickableTextField::linkRects() const
{
    QList<LinkTextLayout::LinkRect> rects = m_layout.linkRects();
    for (LinkTextLayout::LinkRect& link : rects)
        link.rect.translate(textOrigin());
    return rects;
}

std::optional<LinkTextLayout::LinkRect> ClickableTextField::linkAt(const QPoint& position) const
{
    return m_layout.linkAt(QPointF(position) - textOrigin());
}

bool ClickableTextField::clickIsOnLink(const QPoint& position) const
{
    return linkAt(position).has_value();
}

QSize ClickableTextField::sizeHint() const
{
    const QMargins margins = contentsMargins();
    if (!m_wordWrap) {
        const QSizeF size = m_layout.size();
        return QSize(int(size.width()), int(size.height())).grownBy(margins);
    }
    // Wrapped text asks for its natural width, within the preferred maximum,
    // and the height of its lines at that width.
    int width = int(m_naturalWidth) + margins.left() + margins.right();
    // Without margins, a natural width of 900 and a maximum of 600 ask for 600; a text of 200 asks
    // for 200.
    if (m_preferredMaxWidth > 0)
        width = std::min(width, m_preferredMaxWidth);
    return QSize(width, heightForWidth(width));
}

void ClickableTextField::setPreferredMaxLayoutWidth(int width)
{
    m_preferredMaxWidth = width;
    // 0 lifts the limit but leaves wrapping as it was. setWordWrap returns early when nothing
    // changes, so relayout is called here to pass the new limit on to the parent layout.
    setWordWrap(width > 0 || m_wordWrap);
    relayout();
}

QSize ClickableTextField::minimumSizeHint() const
{
    if (!m_wordWrap)
        return sizeHint();
    // A zero width lets the parent layout narrow the field freely, since the text can wrap; the
    // height is that of the present width.
    return QSize(0, heightForWidth(width()));
}

int ClickableTextField::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    return int(m_layout.heightForWidth(width - margins.left() - margins.right())) + margins.top() + margins.bottom();
}

void ClickableTextField::relayout()
{
    m_layout.setFont(font());
    // Unlimited first, to measure the natural width sizeHint needs, then the width really used;
    // swapped, the text would be left unwrapped.
    m_layout.setWidth(-1.0);
    m_naturalWidth = m_layout.size().width();
    m_layout.setWidth(m_wordWrap ? qreal(contentsRect().width()) : -1.0);
    updateGeometry();
    update();
}

void ClickableTextField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    m_layout.paint(painter, textOrigin());
    if (m_focusedLink < 0 || !hasFocus())
        return;
    // A ring around every part of the link the keyboard is on.
    const qsizetype start = links().value(m_focusedLink).start;
    painter.setOpacity(1.0);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
    painter.setBrush(Qt::NoBrush);
    for (const LinkTextLayout::LinkRect& part : linkRects()) {
        if (part.start == start)
            painter.drawRoundedRect(part.rect.adjusted(-1.5, 0.5, 1.5, -0.5), 3, 3);
    }
}

QList<LinkTextLayout::LinkRect> ClickableTextField::links() const
{
    QList<LinkTextLayout::LinkRect> runs;
    for (const LinkTextLayout::LinkRect& part : linkRects()) {
        // Parts starting at 4, 4 and 20 give two runs, each with its first part's rect.
        if (runs.isEmpty() || runs.last().start != part.start)
            runs.append(part);
    }
    return runs;
}

void ClickableTextField::followLink(int link)
{
    const QList<LinkTextLayout::LinkRect> runs = links();
    if (link >= 0 && link < runs.size())
        emit linkClicked(runs[link].value);
}

void ClickableTextField::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    const int count = int(links().size());
    // Shift+Tab enters from behind, on the last link; every other way in starts at the first.
    m_focusedLink = count == 0 ? -1 : (event->reason() == Qt::BacktabFocusReason ? count - 1 : 0);
    update();
}

void ClickableTextField::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

bool ClickableTextField::focusNextPrevChild(bool next)
{
    // Tab goes through this field's links before the next widget.
    const int target = m_focusedLink + (next ? 1 : -1);
    // With three links, Tab from index 1 goes to 2; from 2 the target 3 is out of range, so
    // QWidget moves the focus on to the next widget.
    if (hasFocus() && m_focusedLink >= 0 && target >= 0 && target < links().size()) {
        m_focusedLink = target;
        update();
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

void ClickableTextField::keyPressEvent(QKeyEvent* event)
{
    const bool follow = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (follow && m_focusedLink >= 0) {
        event->accept();
        followLink(m_focusedLink);
        return;
    }
    QWidget::keyPressEvent(event);
}

void ClickableTextField::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_wordWrap)
        m_layout.setWidth(contentsRect().width());
}

void ClickableTextField::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        relayout();
}

void ClickableTextField::mousePressEvent(QMouseEvent* event)
{
    const std::optional<LinkTextLayout::LinkRect> link = linkAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && link) {
        m_pressedLink = link->start;
        event->accept();
        return;
    }
    m_pressedLink.reset();
    QWidget::mousePressEvent(event);
}

void ClickableTextField::mouseMoveEvent(QMouseEvent* event)
{
    if (clickIsOnLink(event->position().toPoint()))
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    QWidget::mouseMoveEvent(event);
}

void ClickableTextField::mouseReleaseEvent(QMouseEvent* event)
{
    // Taken and cleared at once, so a press counts for a single release. Starts are compared, not
    // parts: pressing a link's first line and releasing on its second still follows it, while
    // releasing on another link does not.
    const std::optional<qsizetype> pressed = std::exchange(m_pressedLink, std::nullopt);
    const std::optional<LinkTextLayout::LinkRect> link = linkAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && pressed && link && link->start == *pressed) {
        event->accept();
        emit linkClicked(link->value);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ClickableTextField::leaveEvent(QEvent* event)
{
    unsetCursor();
    QWidget::leaveEvent(event);
}

} // namespace qy
