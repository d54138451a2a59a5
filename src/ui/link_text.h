#pragma once

#include "foundation/attributed_string.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTextDocument>
#include <QVariant>

#include <memory>
#include <optional>

class QPainter;

namespace qy {

struct InfoText;
struct MediaLinkInfo;

// Text runs that act when clicked carry a value (whatever the caller wants
// handed back: a file list, a library, a problem record) in this property of
// their character format.
inline constexpr int LinkValueProperty = QTextFormat::UserProperty + 0x5100;

// Builds the strings of clickable text.
namespace LinkStrings {
// The text linked to the value over its whole length, underlined.
AttributedString link(const QString& text, const QVariant& value);
// The text with its own formats, linked to the value over its whole length,
// and underlined when asked.
AttributedString link(const AttributedString& text, const QVariant& value, bool underline = true);
// The value of the link at a position, or an invalid variant.
QVariant valueAt(const AttributedString& text, qsizetype position);
// A row's info text: its link runs underlined, its highlighted runs drawn as
// yellow tokens (clickable when they link too).
AttributedString fromInfoText(const InfoText& text);
} // namespace LinkStrings

// Lays out a clickable text and finds its links, for the widgets and for the
// delegates that paint text in rows. Every position it takes or answers is
// in one coordinate system: the text's box, whose top left corner is the
// origin, the text inset included.
class LinkTextLayout {
public:
    // The part of a link run on one line, with the run's character range.
    struct LinkRect {
        qsizetype start = 0;
        qsizetype length = 0;
        QVariant value;
        QRectF rect;
    };

    // The room between the box's edges and the text.
    static constexpr qreal TextInset = 2.0;

    LinkTextLayout();
    LinkTextLayout(const LinkTextLayout&) = delete;
    LinkTextLayout& operator=(const LinkTextLayout&) = delete;

    void setText(const AttributedString& text);
    const AttributedString& text() const { return m_text; }
    void setFont(const QFont& font);
    // The colour of text that has none of its own.
    void setTextColor(const QColor& color) { m_textColor = color; }
    // Wraps lines to fit the width; a negative width lays the text out on
    // lines of their natural length.
    void setWidth(qreal width);

    // The box's size: the text and its inset.
    QSizeF size() const;
    // The box's height when it is laid out at that width.
    qreal heightForWidth(qreal width) const;

    void paint(QPainter& painter, const QPointF& origin) const;

    QList<LinkRect> linkRects() const;
    // The link under the point, if any.
    std::optional<LinkRect> linkAt(const QPointF& point) const;

private:
    void rebuild();

    AttributedString m_text;
    QFont m_font;
    QColor m_textColor;
    qreal m_width = -1;
    std::unique_ptr<QTextDocument> m_document;
};

} // namespace qy

Q_DECLARE_METATYPE(std::shared_ptr<const qy::MediaLinkInfo>)
