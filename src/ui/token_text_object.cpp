/*
 * Draws short titles as yellow capsules inside a rich text document. token() makes a single
 * placeholder character whose format carries the title and underline; once registerWith() has been
 * called for a document, its layout asks intrinsicSize() for the room and drawObject() for the
 * painting. Both must derive the font in the same way, or the title would not fit the room kept
 * for it.
 */
#include "ui/token_text_object.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace qy {

namespace {

const QColor TokenFill(255, 234, 0);

TokenTextObject& handler()
{
    static TokenTextObject* object = new TokenTextObject; // lives as long as the documents that draw tokens
    return *object;
}

} // namespace

AttributedString TokenTextObject::token(const QString& title, bool underlined, const QTextCharFormat& format)
{
    QTextCharFormat tokenFormat = format;
    tokenFormat.setObjectType(ObjectType);
    tokenFormat.setProperty(TitleProperty, title);
    tokenFormat.setProperty(UnderlinedProperty, underlined);
    // The underline travels as a property and is drawn under the title by draw(); left in the
    // format, it would also apply to the placeholder character.
    tokenFormat.setFontUnderline(false);
    // Bottom on the text's descender, like the text around it.
    tokenFormat.setVerticalAlignment(QTextCharFormat::AlignBaseline);
    return AttributedString(QString(QChar::ObjectReplacementCharacter), tokenFormat);
}

// The registration belongs to the document's current layout, so a document given another layout
// must be registered again.
void TokenTextObject::registerWith(QTextDocument& document)
{
    document.documentLayout()->registerHandler(ObjectType, &handler());
}

QFont TokenTextObject::titleFont(const QFont& textFont)
{
    // The small size is to the regular one as 11 to 13 points.
    QFont font = textFont;
    // A font set in pixels has a point size of -1 and is scaled in pixels instead: 12 gives 10.15,
    // rounded to 10. The lower limit of 1 is there because a pixel size of 0 is not valid.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 11.0 / 13.0);
    else
        font.setPixelSize(std::max(1, qRound(font.pixelSize() * 11.0 / 13.0)));
    return font;
}

QSizeF TokenTextObject::sizeForTitleSize(const QSizeF& titleSize)
{
    return QSizeF(std::ceil(titleSize.width() + titleSize.height()), std::ceil(titleSize.height()));
}

QSizeF TokenTextObject::size(const QString& title, const QFont& textFont)
{
    const QFontMetricsF metrics(titleFont(textFont));
    return sizeForTitleSize(QSizeF(metrics.horizontalAdvance(title), metrics.height()));
}

QRectF TokenTextObject::titleRect(const QRectF& bounds)
{
    const qreal h = bounds.height();
    // Bounds narrower than high are treated as a square, so the title's width ends at 0 and not
    // below.
    return QRectF(bounds.x(), bounds.y(), std::max(bounds.width(), h), h).adjusted(h / 2, 0, -h / 2, 0);
}

QPainterPath TokenTextObject::path(const QRectF& bounds, int joins)
{
    // The capsule keeps 2 pixels from the ends of its bounds where there is
    // room, and never leaves them: a token as wide as it is high is a circle.
    const qreal x = bounds.x(), y = bounds.y(), h = bounds.height();
    const qreal r = h / 2;
    const qreal width = std::max(bounds.width(), h);
    // Bounds of 55 by 15 have room for the full 2, so the straight part runs from 9.5 to 45.5; at
    // 16 by 15 the inset is only 0.5.
    const qreal inset = std::clamp((width - h) / 2, 0.0, 2.0);
    const qreal left = x + inset + r;
    const qreal right = x + width - inset - r;

    QPainterPath path;
    path.moveTo(right, y);
    path.lineTo(left, y);
    // A joined end is square and runs to the edge of the bounds without the inset, so joined ends
    // of adjoining bounds touch.
    if (joins & JoinedLeft) {
        path.lineTo(x, y);
        path.lineTo(x, y + h);
        path.lineTo(left, y + h);
    } else {
        // Angles run counter-clockwise from the right: from 90, half a turn goes from the top
        // round the left side to the bottom. The right cap goes from 270 back up to the top.
        path.arcTo(QRectF(left - r, y, h, h), 90, 180);
    }
    path.lineTo(right, y + h);
    if (joins & JoinedRight) {
        path.lineTo(x + width, y + h);
        path.lineTo(x + width, y);
        path.lineTo(right, y);
    } else {
        path.arcTo(QRectF(right - r, y, h, h), 270, 180);
    }
    path.closeSubpath();
    return path;
}

void TokenTextObject::draw(QPainter& painter, const QRectF& bounds, const QString& title, const QFont& textFont,
                           bool underlined, int joins)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath capsule = path(bounds, joins);
    painter.setClipPath(capsule);
    painter.fillPath(capsule, TokenFill);
    QFont font = titleFont(textFont);
    font.setUnderline(underlined);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QRectF titleBounds = titleRect(bounds);
    // The half pixel allows for the rounding in sizeForTitleSize(): bounds of 55 by 15 leave 40
    // for the title, and one 40.2 wide is still shown whole.
    const QString shown = QFontMetricsF(font).elidedText(title, Qt::ElideRight, titleBounds.width() + 0.5);
    painter.drawText(titleBounds, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    painter.restore();
}

QSizeF TokenTextObject::intrinsicSize(QTextDocument* document, int, const QTextFormat& format)
{
    const QTextCharFormat charFormat = format.toCharFormat();
    QFont font = document->defaultFont();
    // What the token's own format sets wins, and the document's default font fills in the rest.
    font = charFormat.font().resolve(font);
    return size(format.stringProperty(TitleProperty), font);
}

void TokenTextObject::drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int,
                                 const QTextFormat& format)
{
    const QFont font = format.toCharFormat().font().resolve(document->defaultFont());
    draw(*painter, rect, format.stringProperty(TitleProperty), font, format.boolProperty(UnderlinedProperty));
}

} // namespace qy
