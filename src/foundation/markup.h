#pragma once

#include "foundation/attributed_string.h"

#include <QColor>

#include <optional>

namespace qy {

// Turns a light inline markup into styled text: **bold**, //italic//, __underlined__,
// {#FF0000|coloured} and {bg#FFFF00|on a background}. The markers disappear; styles nest (a
// colour group inside asterisks gives bold coloured text). Markup never spans a line break.
class Markup {
public:
    // One rewriting pass: each match of `pattern`, whose capture groups together cover the match,
    // becomes the text of capture group `keptGroup` as it now stands (earlier passes' formats
    // included), with `format` laid over it. When `colourGroup` is set, the colour written in
    // that group in hexadecimal becomes the kept text's `colourProperty`; an unreadable colour
    // gives no colour.
    struct Rule {
        QString pattern;
        int keptGroup = 0;
        QTextCharFormat format;
        int colourGroup = 0;
        QTextFormat::Property colourProperty = QTextFormat::ForegroundBrush;
    };

    // `attributes` are laid over the base attributes (the application font) before any rule runs.
    Markup(const AttributedString& markup, const QTextCharFormat& attributes = {});

    // Applies the base attributes, then the bold, italic, underline, text colour and background
    // colour rules, in that order.
    void parse();
    // Removes the markers, keeping the marked text as it stands and styling
    // nothing: **, //, __ and ` pairs, then colour groups of either kind.
    void strip();
    void applyParser(const Rule& rule);
    const AttributedString& attributedString() const { return m_working; }

    // "#", "0x" and leading blanks are ignored; no hexadecimal digit gives no colour. Three
    // digits are not expanded: "F00" is 0x000F00.
    static std::optional<QColor> colorWithHexString(QStringView text);
    // An opaque colour from 0xRRGGBB.
    static QColor colorWithRGBHex(quint32 hex);

    static AttributedString attributedStringFromAttributedMarkup(const AttributedString& markup,
                                                                 const QTextCharFormat& attributes = {});
    static AttributedString attributedStringFromMarkup(const QString& markup, const QTextCharFormat& attributes = {});

private:
    AttributedString m_working;
    QTextCharFormat m_attributes;
};

} // namespace qy
