#include "ui/text_fields.h"

#include "ui/text_limits.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <cmath>

namespace qy {

namespace {

void setWidgetTextColor(QWidget& widget, QPalette::ColorRole role, const QColor& color)
{
    if (!color.isValid())
        return;
    QPalette palette = widget.palette();
    palette.setColor(role, color);
    widget.setPalette(palette);
}

} // namespace

// PossiblyInaccessibleLabel

PossiblyInaccessibleLabel::PossiblyInaccessibleLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
    , m_textColor(palette().color(QPalette::WindowText))
{
}

void PossiblyInaccessibleLabel::setTextColor(const QColor& color)
{
    m_textColor = color;
    setWidgetTextColor(*this, QPalette::WindowText, color);
}

void PossiblyInaccessibleLabel::setBaseColor(const QColor& color)
{
    m_baseColor = color;
    setAccessible(m_accessible);
}

void PossiblyInaccessibleLabel::setAccessible(bool accessible)
{
    m_accessible = accessible;
    const TextStyling styling = TextStyling::forAccess(m_baseColor, m_textColor, accessible);
    apply(styling.color, styling.opacity);
}

void PossiblyInaccessibleLabel::apply(const QColor& color, qreal opacity)
{
    setTextColor(color);
    if (opacity >= 1.0) {
        setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

qreal PossiblyInaccessibleLabel::textOpacity() const
{
    const auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

// EditableTextField

EditableTextField::EditableTextField(QWidget* parent)
    : QLineEdit(parent)
    , m_previousColor(palette().color(QPalette::Text))
{
    setFrame(false);
    connect(this, &QLineEdit::returnPressed, this, [this] { commit(); });
}

void EditableTextField::setTextColor(const QColor& color)
{
    m_previousColor = color;
    setShownColor(color);
}

void EditableTextField::setShownColor(const QColor& color)
{
    setWidgetTextColor(*this, QPalette::Text, color);
}

void EditableTextField::setFileNameExtension(const QString& extension)
{
    limitFileNameLineEdit(this, extension);
}

void EditableTextField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    m_editing = true;
    m_nameBeforeEditing = text();
    setShownColor(Qt::white);
}

void EditableTextField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    setShownColor(m_previousColor);
    commit();
}

void EditableTextField::commit()
{
    if (!m_editing)
        return;
    m_editing = false;
    if (text() != m_nameBeforeEditing)
        emit nameCommitted(text());
}

void EditableTextField::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        m_editing = false;
        setText(m_nameBeforeEditing);
        clearFocus();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// CommentsTextField

CommentsTextField::CommentsTextField(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setWidgetTextColor(*this, QPalette::Text, TextStyling::Grey140);
    connect(document(), &QTextDocument::contentsChange, this, &CommentsTextField::limitChange);
    // Lines laid out anew (first showing, wrapping at a new width): a new height.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { updateGeometry(); });
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_correcting)
            m_textBefore = toPlainText();
        updateGeometry();
    });
}

void CommentsTextField::limitChange(int position, int removed, int added)
{
    if (m_correcting || added == 0)
        return;
    const QString text = toPlainText();
    const std::optional<CorrectedEdit> correction
        = limitLength(ProposedEdit { m_textBefore, position, removed, text }, MaximumLength);
    if (!correction)
        return;
    // Removes the part of the typed or pasted text that does not fit, so the
    // rest of the comment and its undo history stay as they are.
    const qsizetype kept = correction->caret - position;
    m_correcting = true;
    QTextCursor cursor(document());
    cursor.setPosition(position + int(kept));
    cursor.setPosition(position + added, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    m_correcting = false;
    m_textBefore = toPlainText();
    QTextCursor caret = textCursor();
    caret.setPosition(int(correction->caret));
    setTextCursor(caret);
}

QSize CommentsTextField::sizeHint() const
{
    // As tall as its lines at the current width (at least one, at most
    // twelve: a longer comment scrolls).
    const QFontMetricsF metrics(font());
    qreal lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += blockBoundingRect(block).height();
    lines = std::clamp(lines, metrics.lineSpacing(), 12 * metrics.lineSpacing());
    const QMargins margins = contentsMargins() + viewportMargins();
    const int height = int(std::ceil(lines + 2 * document()->documentMargin())) + margins.top() + margins.bottom();
    return QSize(QPlainTextEdit::sizeHint().width(), height);
}

QSize CommentsTextField::minimumSizeHint() const
{
    return QSize(QPlainTextEdit::minimumSizeHint().width(), sizeHint().height());
}

void CommentsTextField::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    moveCursor(QTextCursor::End);
}

void CommentsTextField::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    if (event->reason() != Qt::PopupFocusReason)
        emit focusLost();
}

void CommentsTextField::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        emit cancelled();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// TextFieldHighlightingView

TextFieldHighlightingView::TextFieldHighlightingView(QWidget* parent)
    : QWidget(parent)
{
}

void TextFieldHighlightingView::setShowHighlight(bool show)
{
    m_show = show;
    update();
    if (!m_field)
        return;
    // The name goes dark on the yellow; without the highlight it takes the
    // colour its access gives it again (not a fixed grey over a dimmed name).
    if (show == m_fieldColorSaved)
        return;
    if (show) {
        m_savedFieldColor = m_field->textColor();
        m_fieldColorSaved = true;
        m_field->setTextColor(QColor::fromRgbF(0.1f, 0.1f, 0.1f));
    } else {
        m_fieldColorSaved = false;
        m_field->setTextColor(m_savedFieldColor);
        m_field->restyle();
    }
}

qreal TextFieldHighlightingView::highlightWidth(qreal textWidth, qreal margin, qreal fieldWidth)
{
    return std::min(textWidth + 2 * margin + 4, 2 * margin + fieldWidth);
}

QRectF TextFieldHighlightingView::highlightRect() const
{
    if (!m_field)
        return QRectF();
    const qreal textWidth = QFontMetricsF(m_field->font()).horizontalAdvance(m_field->text());
    const qreal margin = m_field->geometry().x() - (m_field->parentWidget() == this ? 0 : geometry().x());
    return QRectF(0, 0, highlightWidth(textWidth, margin, m_field->width()), height());
}

void TextFieldHighlightingView::paintEvent(QPaintEvent*)
{
    if (!m_show)
        return;
    const QRectF rect = highlightRect();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(HighlightYellow);
    painter.drawRoundedRect(rect, rect.height() / 2, rect.height());
}

} // namespace qy
