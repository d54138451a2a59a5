#pragma once

#include "foundation/attributed_string.h"

#include <QFont>
#include <QObject>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QTextObjectInterface>

class QTextDocument;

namespace qy {

// A short text drawn as a yellow capsule ("token") inside a line of text:
// one object character whose format carries the token's text.
class TokenTextObject : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    static constexpr int ObjectType = QTextFormat::UserObject + 0x51;
    static constexpr int TitleProperty = QTextFormat::UserProperty + 0x5101;
    static constexpr int UnderlinedProperty = QTextFormat::UserProperty + 0x5102;
    // Bits of the ends joined to a selected neighbour (square instead of round).
    enum Join { JoinedLeft = 1, JoinedRight = 2 };

    // One token character with the title, its title underlined when asked.
    static AttributedString token(const QString& title, bool underlined, const QTextCharFormat& format = {});
    // Lets the document draw tokens.
    static void registerWith(QTextDocument& document);

    // The font of token titles: the text's font at the small size.
    static QFont titleFont(const QFont& textFont);
    // Half a title height of room at each end for the round caps, rounded
    // out to whole pixels.
    static QSizeF sizeForTitleSize(const QSizeF& titleSize);
    static QSizeF size(const QString& title, const QFont& textFont);
    static QRectF titleRect(const QRectF& bounds);
    // The capsule inside the bounds; an end joined to a neighbour is square.
    static QPainterPath path(const QRectF& bounds, int joins);
    static void draw(QPainter& painter, const QRectF& bounds, const QString& title, const QFont& textFont,
                     bool underlined, int joins = 0);

    QSizeF intrinsicSize(QTextDocument* document, int positionInDocument, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int positionInDocument,
                    const QTextFormat& format) override;
};

} // namespace qy
