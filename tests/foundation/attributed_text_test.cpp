/*
 * Checks text that carries character formats, from plain editing up to two ways of producing it.
 * AttributedString keeps text plus a list of formatted runs; attributedStringWithFormat builds one
 * from a printf-like format, and Markup builds one from inline markers. Nearly all tests flatten
 * the result with pieces() and compare it with a list of text and format pairs, so the text, the
 * run boundaries and the formats are checked together. Expected formats come from small helpers
 * that set as few properties as possible, because an extra property would make two formats
 * unequal.
 */
#include "foundation/attributed_format.h"
#include "foundation/attributed_string.h"
#include "foundation/markup.h"

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <utility>

namespace qy {
namespace {

QTextCharFormat colour(Qt::GlobalColor c)
{
    QTextCharFormat f;
    f.setForeground(QColor(c));
    return f;
}

QTextCharFormat bold()
{
    QTextCharFormat f;
    f.setFontWeight(QFont::Bold);
    return f;
}

using Pieces = QList<std::pair<QString, QTextCharFormat>>;

// Cuts the text at the run boundaries and pairs each part with its format. Neighbouring runs are
// not joined here, so a needless split in the string under test shows up as a mismatch.
Pieces pieces(const AttributedString& s)
{
    Pieces out;
    for (const auto& run : s.runs())
        out.append({ s.text().mid(run.start, run.length), run.format });
    return out;
}

TEST(AttributedString, EditingKeepsRunsInPlace)
{
    AttributedString s(QStringLiteral("one two three"));
    // Characters 4 to 6 are "two"; formatting them splits the single run into three.
    s.mergeFormat(4, 3, bold());
    EXPECT_EQ(pieces(s), (Pieces { { "one ", {} }, { "two", bold() }, { " three", {} } }));

    AttributedString red(QStringLiteral("TWO"), colour(Qt::red));
    // The replacement brings its own format: red takes the place of bold and is not mixed with it.
    s.replace(4, 3, red);
    EXPECT_EQ(pieces(s), (Pieces { { "one ", {} }, { "TWO", colour(Qt::red) }, { " three", {} } }));

    // Characters 2 to 5 are "e TW", so the copy starts and ends inside a run and must trim both.
    EXPECT_EQ(pieces(s.mid(2, 4)), (Pieces { { "e ", {} }, { "TW", colour(Qt::red) } }));

    // Replacing with an empty string deletes "one " and its run, which moves the red run to the
    // start.
    s.replace(0, 4, AttributedString());
    // The added "!" has no format, like the run before it, so the two must end up as one run.
    s.append(QStringLiteral("!"));
    EXPECT_EQ(pieces(s), (Pieces { { "TWO", colour(Qt::red) }, { " three!", {} } }));

    s.mergeFormat(bold()); // laid over: red stays, bold is added everywhere
    QTextCharFormat redBold = colour(Qt::red);
    redBold.merge(bold());
    EXPECT_EQ(pieces(s), (Pieces { { "TWO", redBold }, { " three!", bold() } }));
}

TEST(AttributedString, RendersIntoADocument)
{
    // The "<b>" is plain text here. It has to reach the document unchanged and be escaped in the
    // HTML.
    AttributedString s(QStringLiteral("plain <b>"));
    s.append(QStringLiteral("red"), colour(Qt::red));
    QTextDocument document;
    s.renderInto(document);
    EXPECT_EQ(document.toPlainText(), QStringLiteral("plain <b>red"));
    // The iterator walks the fragments of the first block: the plain text first, then, one step
    // on, the red text.
    QTextBlock::iterator it = document.begin().begin();
    ++it;
    ASSERT_FALSE(it.atEnd());
    EXPECT_EQ(it.fragment().text(), QStringLiteral("red"));
    EXPECT_EQ(it.fragment().charFormat().foreground().color(), QColor(Qt::red));
    EXPECT_TRUE(s.toHtml().contains(QStringLiteral("plain &lt;b&gt;")));
}

// A styles the literal text of the format and G the text put in for arguments. An argument that is
// itself an attributed string keeps its own format, so "Lib" stays bold and does not turn blue.
TEST(AttributedFormat, LiteralAndArgumentAttributes)
{
    const QTextCharFormat A = colour(Qt::red);
    const QTextCharFormat G = colour(Qt::blue);
    const AttributedString own(QStringLiteral("Lib"), bold());
    // The cases also fix how odd input is handled. When arguments run out, the rest stays literal:
    // "%d of %d" with the single argument 1 gives "1" and then " of %d". Unknown directives and a
    // lone "%" are kept as text, and a value that does not fit its directive is still printed.
    // "%5.1f" pads 12.345 to the five characters " 12.3", and the blank belongs to the argument's
    // run.
    struct Case {
        const char* name;
        AttributedString result;
        Pieces expected;
    } cases[] = {
        { "styled and plain objects", attributedStringWithFormat("%@ and %@", A, G, own, QStringLiteral("Event")),
          { { "Lib", bold() }, { " and ", A }, { "Event", G } } },
        { "doubled percent", attributedStringWithFormat("%% done", A, G), { { "% done", A } } },
        { "number then words", attributedStringWithFormat("%d words", A, G, 3), { { "3", G }, { " words", A } } },
        { "ends in a directive", attributedStringWithFormat("Total: %@", A, G, QStringLiteral("2 GB")),
          { { "Total: ", A }, { "2 GB", G } } },
        { "unit glued to a number", attributedStringWithFormat("%ldMB", A, G, 5L), { { "5", G }, { "MB", A } } },
        { "directive glued to an object", attributedStringWithFormat("%d/%@", A, G, 1, "x"),
          { { "1", G }, { "/", A }, { "x", G } } },
        { "lone trailing percent", attributedStringWithFormat("100%", A, G, 4), { { "100%", A } } },
        { "unknown directive", attributedStringWithFormat("50%y", A, G, 4), { { "50%y", A } } },
        { "missing argument", attributedStringWithFormat("%d of %d", A, G, 1), { { "1", G }, { " of %d", A } } },
        { "null object", attributedStringWithFormat("%@", A, G, nullptr), { { "(null)", G } } },
        { "precision and percent", attributedStringWithFormat("%5.1f%%", A, G, 12.345),
          { { " 12.3", G }, { "%", A } } },
        { "string for a number directive", attributedStringWithFormat("%d", A, G, QStringLiteral("abc")),
          { { "abc", G } } },
        { "number for a float directive", attributedStringWithFormat("%.1f", A, G, 2), { { "2.0", G } } },
        { "unsigned 64-bit", attributedStringWithFormat("%llu", A, G, quint64(1) << 40),
          { { "1099511627776", G } } },
        { "wide-character directives", attributedStringWithFormat("%S %C %ls", A, G, QStringLiteral("ab"), 0x263A, "c"),
          { { "ab", G }, { " ", A }, { QStringLiteral("\u263A"), G }, { " ", A }, { "c", G } } },
        { "no attributes", attributedStringWithFormat("%@ items", {}, {}, 7), { { "7 items", {} } } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(pieces(c.result), c.expected) << c.name << ": " << c.result.text().toStdString();
}

// Builds the formats that converted markup is expected to have. A test starts from base() and lays
// single properties over it in the order in which the markers nest.
class MarkupTest : public ::testing::Test {
protected:
    // The base format every converted text starts from.
    static QTextCharFormat base(const QTextCharFormat& attributes = {})
    {
        QTextCharFormat f;
        // The application font is set explicitly, so even text without markers has a format that
        // is not empty.
        f.setFont(QGuiApplication::font());
        f.merge(attributes);
        return f;
    }
    static QTextCharFormat with(QTextCharFormat f, const QTextCharFormat& over)
    {
        // The format was passed by value, so merging changes a copy and the caller can use its own
        // again. Where both set a property, the one laid over wins.
        f.merge(over);
        return f;
    }
    static QTextCharFormat brush(QTextFormat::Property property, const QColor& c)
    {
        QTextCharFormat f;
        // Sets just this one property, so a merge adds the colour and leaves everything else as it
        // was.
        f.setProperty(property, QBrush(c));
        return f;
    }
};

TEST_F(MarkupTest, RulesStyleTheMarkedText)
{
    const QTextCharFormat b = base();
    QTextCharFormat italic, underline;
    italic.setFontItalic(true);
    underline.setFontUnderline(true);
    const auto red = brush(QTextFormat::ForegroundBrush, QColor(255, 0, 0));
    const auto blue = brush(QTextFormat::ForegroundBrush, QColor(0, 0, 255));
    const auto yellowBg = brush(QTextFormat::BackgroundBrush, QColor(255, 255, 0));
    // A marker works only as a pair on one line: a single "**", or a pair split by a line feed or
    // carriage return, stays in the text. A colour that cannot be read still loses its braces but
    // adds no colour, so "{#zz|word}" becomes plain "word". Nested markers add up, which makes x
    // both bold and blue.
    struct Case {
        const char* markup;
        Pieces expected;
    } cases[] = {
        { "no markers here", { { "no markers here", b } } },
        { "a **b** c **d**", { { "a ", b }, { "b", with(b, bold()) }, { " c ", b }, { "d", with(b, bold()) } } },
        { "a * b ** c", { { "a * b ** c", b } } },
        { "**a\nb**", { { "**a\nb**", b } } },
        { "**a\rb**", { { "**a\rb**", b } } },
        { "//i// and __u__", { { "i", with(b, italic) }, { " and ", b }, { "u", with(b, underline) } } },
        { "{#FF0000|red} word", { { "red", with(b, red) }, { " word", b } } },
        { "on {bg#FFFF00|yellow}", { { "on ", b }, { "yellow", with(b, yellowBg) } } },
        { "{#zz|word}", { { "word", b } } },
        { "**{#0000FF|x}** y", { { "x", with(with(b, bold()), blue) }, { " y", b } } },
    };
    for (const auto& c : cases) {
        const AttributedString s = Markup::attributedStringFromMarkup(QString::fromUtf8(c.markup));
        EXPECT_EQ(pieces(s), c.expected) << c.markup << " -> " << s.text().toStdString();
    }
}

// Stripping removes the markers and adds no formatting, so each result is a single run with an
// empty format. It also takes off backticks and braces whose tag names no colour, as in
// "{anything|kept}", while the unpaired markers in the last case stay.
TEST_F(MarkupTest, StripLeavesPlainText)
{
    const struct {
        const char* markup;
        const char* plain;
    } cases[] = {
        { "**a** //b// __c__ `d`", "a b c d" },
        { "{#FF0000|red} and {bg#FFFF00|yellow}", "red and yellow" },
        { "{anything|kept}", "kept" },
        { "**{#0000FF|x}** y", "x y" },
        { "a * b ** c", "a * b ** c" },
    };
    for (const auto& c : cases) {
        Markup markup(AttributedString(QString::fromUtf8(c.markup)));
        markup.strip();
        EXPECT_EQ(pieces(markup.attributedString()), (Pieces { { QString::fromUtf8(c.plain), {} } })) << c.markup;
    }
}

// The font passed in must be in place before bold is applied. Bold text then keeps Courier's size
// of 20 and changes only its weight, and the text outside the markers stays at normal weight.
TEST_F(MarkupTest, CallerFontIsReplacedBeforeBold)
{
    QTextCharFormat attributes;
    attributes.setFont(QFont(QStringLiteral("Courier"), 20));
    const AttributedString s = Markup::attributedStringFromMarkup(QStringLiteral("it is **not possible**"), attributes);
    EXPECT_EQ(s.text(), QStringLiteral("it is not possible"));
    const QTextCharFormat plain = s.formatAt(0);
    // "it is " takes up positions 0 to 5, so position 6 is the first bold character.
    const QTextCharFormat strong = s.formatAt(6);
    EXPECT_EQ(plain.fontFamilies().toStringList(), QStringList { "Courier" });
    EXPECT_EQ(plain.fontPointSize(), 20);
    EXPECT_EQ(plain.fontWeight(), QFont::Normal);
    EXPECT_EQ(strong.fontPointSize(), 20);
    EXPECT_EQ(strong.fontWeight(), QFont::Bold);
}

TEST_F(MarkupTest, ColoursFromHexText)
{
    // The digits are read as one hexadecimal number, not as web shorthand: "F00" is 0x000F00,
    // which gives green 0x0F and no red. A "#" or "0x" in front and a leading blank are accepted,
    // and ten F digits still give white. Text without any hex digit gives no colour.
    const std::pair<const char*, std::optional<QColor>> cases[] = {
        { "#FF0000", QColor(255, 0, 0) },
        { "0x00FF00", QColor(0, 255, 0) },
        { "F00", QColor(0, 0x0F, 0) },
        { " 80", QColor(0, 0, 0x80) },
        { "FFFFFFFFFF", QColor(255, 255, 255) },
        { "zz", std::nullopt },
        { "#", std::nullopt },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Markup::colorWithHexString(QString::fromUtf8(text)), expected) << text;
}

} // namespace
} // namespace qy
