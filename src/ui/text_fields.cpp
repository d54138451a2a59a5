/*
 * Holds two editors that tell their owner how an edit ended. The line editor remembers its text
 * when it gets the focus and reports a changed text on Return or on losing the focus, unless
 * Escape has ended the edit first. The comment editor checks each change of its document, cuts out
 * of it what goes past the maximum length, and asks for a new geometry as its lines change. It
 * signals Escape and the loss of focus without touching its own text.
 */
#include "ui/text_fields.h"

#include "ui/text_limits.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <cmath>

namespace qy {

namespace {

void setWidgetTextColor(QWidget& widget, QPalette::ColorRole role, const QColor& color)
{
    // An invalid colour leaves the palette as it is.
    if (!color.isValid())
        return;
    QPalette palette = widget.palette();
    palette.setColor(role, color);
    widget.setPalette(palette);
}

} // namespace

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

void EditableTextField::setEditsFileName()
{
    limitFileNameLineEdit(this);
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

// Return comes here and so does the focus loss that may follow it. The flag is cleared before the
// signal goes out, so a slot that takes the focus away does not cause a second report.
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
        // Must come before clearFocus, whose focusOutEvent calls commit; with the flag down,
        // commit returns at once.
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
    // Tab moves on to the next widget instead of entering a tab character.
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setWidgetTextColor(*this, QPalette::Text, TextStyling::Grey140);
    connect(document(), &QTextDocument::contentsChange, this, &CommentsTextField::limitChange);
    // Lines laid out anew (first showing, wrapping at a new width): a new height.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { updateGeometry(); });
    // The document reports contentsChange before this signal, so limitChange still finds the text
    // from before the edit in m_textBefore. During a correction the snapshot is left to
    // limitChange.
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_correcting)
            m_textBefore = toPlainText();
        updateGeometry();
    });
}

// Treats the replaced stretch of the document as the selection of a proposed edit. Pasting 10
// characters at position 100 into a comment of 745 leaves room for 5: the caret comes back as 105,
// kept is 5, and the characters from 105 up to 110 are removed. A pure deletion needs no check,
// since it only shortens the text.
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
    // removeSelectedText changes the document and so calls this method again; the flag makes that
    // inner call return.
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
    // A block is a paragraph; its rectangle covers all the lines it wraps into, so the sum follows
    // the width.
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += blockBoundingRect(block).height();
    lines = std::clamp(lines, metrics.lineSpacing(), 12 * metrics.lineSpacing());
    const QMargins margins = contentsMargins() + viewportMargins();
    const int height = int(std::ceil(lines + 2 * document()->documentMargin())) + margins.top() + margins.bottom();
    return QSize(QPlainTextEdit::sizeHint().width(), height);
}

QSize CommentsTextField::minimumSizeHint() const
{
    // With the same height as the hint, a layout may narrow the editor but not make it lower than
    // its lines, up to twelve, need.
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
    // A popup such as the context menu borrows the focus, so its opening does not count as leaving
    // the editor.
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

} // namespace qy
