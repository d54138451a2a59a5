/*
 * Stores a value in the character format of text runs, lays the text out in a QTextDocument, and
 * finds the value again under a point. The LinkStrings functions write the value as a format
 * property; LinkTextLayout renders the string into its document, and linkRects walks that
 * document's fragments to read the same property back. A new text or font rebuilds the document
 * from nothing, a new width only wraps it again, and the text colour waits until painting.
 */
#include "ui/link_text.h"

#include "model/media_link_info.h"
#include "ui/token_text_object.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>

#include <cmath>

namespace qy {

namespace LinkStrings {

AttributedString link(const QString& text, const QVariant& value)
{
    return link(AttributedString(text), value, true);
}

AttributedString link(const AttributedString& text, const QVariant& value, bool underline)
{
    AttributedString linked = text;
    QTextCharFormat format;
    format.setProperty(LinkValueProperty, value);
    if (underline)
        format.setFontUnderline(true);
    // The link format is merged over the copy, so the text passed in stays as it was.
    linked.mergeFormat(format);
    return linked;
}

QVariant valueAt(const AttributedString& text, qsizetype position)
{
    if (position < 0 || position >= text.length())
        return {};
    return text.formatAt(position).property(LinkValueProperty);
}

AttributedString fromInfoText(const InfoText& text)
{
    AttributedString string;
    for (const InfoText::Run& run : text.runs) {
        // A run without a link gets an invalid variant, which is never stored: both branches below
        // link only when run.link is set.
        const QVariant value = run.link ? QVariant::fromValue(run.link) : QVariant();
        if (run.highlighted) {
            // The token is told whether it links, and its link is made without an underline.
            AttributedString token = TokenTextObject::token(run.text, bool(run.link));
            string.append(run.link ? link(token, value, false) : token);
        } else {
            string.append(run.link ? link(run.text, value) : AttributedString(run.text));
        }
    }
    return string;
}

} // namespace LinkStrings

LinkTextLayout::LinkTextLayout()
{
    rebuild();
}

void LinkTextLayout::setText(const AttributedString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    rebuild();
}

void LinkTextLayout::setFont(const QFont& font)
{
    if (font == m_font)
        return;
    m_font = font;
    rebuild();
}

void LinkTextLayout::setWidth(qreal width)
{
    if (width == m_width)
        return;
    m_width = width;
    QTextOption option = m_document->defaultTextOption();
    // A negative width has to do two things: turn wrapping off here, and reach setTextWidth, which
    // takes it as no fixed width.
    option.setWrapMode(width < 0 ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_document->setDefaultTextOption(option);
    m_document->setTextWidth(width);
}

void LinkTextLayout::rebuild()
{
    m_document = std::make_unique<QTextDocument>();
    m_document->setUndoRedoEnabled(false);
    m_document->setDocumentMargin(TextInset);
    m_document->setDefaultFont(m_font);
    // The document is new each time, so tokens are registered with it again, before the text that
    // may hold them is rendered.
    TokenTextObject::registerWith(*m_document);
    QTextOption option;
    option.setWrapMode(m_width < 0 ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_document->setDefaultTextOption(option);
    m_text.renderInto(*m_document);
    m_document->setTextWidth(m_width);
}

QSizeF LinkTextLayout::size() const
{
    const QSizeF size = m_document->documentLayout()->documentSize();
    // A set width is answered as it is, even when the text is narrower; only unwrapped text
    // reports its natural width. Sizes round up, so a height of 30.2 gives 31 and nothing is cut
    // off.
    return QSizeF(std::ceil(m_width < 0 ? size.width() : m_width), std::ceil(size.height()));
}

qreal LinkTextLayout::heightForWidth(qreal width) const
{
    // Measures on a clone, which leaves the width and wrapping of the shown document alone. The
    // clone has a layout of its own, so tokens are registered with it too.
    std::unique_ptr<QTextDocument> measure(m_document->clone());
    TokenTextObject::registerWith(*measure);
    QTextOption option = measure->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    measure->setDefaultTextOption(option);
    measure->setTextWidth(width);
    return std::ceil(measure->documentLayout()->documentSize().height());
}

void LinkTextLayout::paint(QPainter& painter, const QPointF& origin) const
{
    painter.save();
    painter.translate(origin);
    QAbstractTextDocumentLayout::PaintContext context;
    if (m_textColor.isValid())
        context.palette.setColor(QPalette::Text, m_textColor);
    m_document->documentLayout()->draw(&painter, context);
    painter.restore();
}

// Cuts each linked fragment at the line ends, so a link that wraps over two lines gives two
// rectangles with the same value and range.
QList<LinkTextLayout::LinkRect> LinkTextLayout::linkRects() const
{
    QList<LinkRect> rects;
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        const QPointF blockOrigin = layout->position();
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QVariant value = fragment.charFormat().property(LinkValueProperty);
            if (!value.isValid())
                continue;
            // Lines count characters from the start of their block, fragments from the start of
            // the document. A fragment at 10 of length 8 in a block at 5 covers 5 to 13; on a line
            // holding 0 to 9 its part is 5 to 9.
            const int start = fragment.position() - block.position();
            const int end = start + fragment.length();
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const int from = std::max(start, line.textStart());
                const int to = std::min(end, line.textStart() + line.textLength());
                if (from >= to)
                    continue;
                const qreal x1 = line.cursorToX(from);
                const qreal x2 = line.cursorToX(to);
                // In right-to-left text the end of a range can lie left of its start, hence the
                // minimum and the absolute value.
                const QRectF rect(std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height());
                rects.append(LinkRect { fragment.position(), fragment.length(), value,
                                        rect.translated(blockOrigin) });
            }
        }
    }
    return rects;
}

std::optional<LinkTextLayout::LinkRect> LinkTextLayout::linkAt(const QPointF& point) const
{
    // The rectangles are worked out anew at each call, so they match the present text and width;
    // the first that contains the point wins.
    for (const LinkRect& link : linkRects()) {
        if (link.rect.contains(point))
            return link;
    }
    return std::nullopt;
}

} // namespace qy
