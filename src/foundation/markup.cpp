/*
 * Rewrites marked-up text in place, one rule at a time. parse() and strip() differ in their rule
 * tables and in the base format, which parse() alone lays down; both hand their rules to
 * applyParser(), which replaces each match in m_working with its kept group. A pass reads the text
 * left by the pass before it, and this is how nested markers get resolved. The static helpers at
 * the end wrap construction, parse() and reading the result.
 */
#include "foundation/markup.h"

#include <QBrush>
#include <QGuiApplication>
#include <QRegularExpression>

#include <limits>

namespace qy {

namespace {

QTextCharFormat boldFormat()
{
    QTextCharFormat f;
    f.setFontWeight(QFont::Bold);
    return f;
}

QTextCharFormat italicFormat()
{
    QTextCharFormat f;
    f.setFontItalic(true);
    return f;
}

QTextCharFormat underlineFormat()
{
    QTextCharFormat f;
    f.setFontUnderline(true);
    return f;
}

} // namespace

Markup::Markup(const AttributedString& markup, const QTextCharFormat& attributes)
    : m_working(markup)
    , m_attributes(attributes)
{
}

void Markup::parse()
{
    // The application font goes in first so that the caller's attributes, merged after it, win
    // where both set a property.
    QTextCharFormat base;
    base.setFont(QGuiApplication::font());
    base.merge(m_attributes);
    m_working.mergeFormat(base);

    // For the paired markers group 2 is the text between them. For the colour rules group 2 is the
    // hexadecimal colour and group 4 the text after the bar.
    static const Rule rules[] = {
        { QStringLiteral(R"((\*{2})(.+?)(\*{2}))"), 2, boldFormat() },
        { QStringLiteral(R"((/{2})(.+?)(/{2}))"), 2, italicFormat() },
        { QStringLiteral(R"((_{2})(.+?)(_{2}))"), 2, underlineFormat() },
        { QStringLiteral(R"((\{#)(.+?)(\|)(.+?)(\}))"), 4, {}, 2, QTextFormat::ForegroundBrush },
        { QStringLiteral(R"((\{bg#)(.+?)(\|)(.+?)(\}))"), 4, {}, 2, QTextFormat::BackgroundBrush },
    };
    for (const Rule& rule : rules)
        applyParser(rule);
}

void Markup::strip()
{
    // The brace rule needs no "#", so it also takes background groups.
    static const Rule rules[] = {
        { QStringLiteral(R"((\*{2})(.+?)(\*{2}))"), 2, {} },
        { QStringLiteral(R"((/{2})(.+?)(/{2}))"), 2, {} },
        { QStringLiteral(R"((_{2})(.+?)(_{2}))"), 2, {} },
        { QStringLiteral(R"((`)(.+?)(`))"), 2, {} },
        { QStringLiteral(R"((\{)(.+?)(\|)(.+?)(\}))"), 4, {} },
        { QStringLiteral(R"((\{bg)(.+?)(\|)(.+?)(\}))"), 4, {} },
    };
    for (const Rule& rule : rules)
        applyParser(rule);
}

void Markup::applyParser(const Rule& rule)
{
    // (*ANY): "." stops at every line terminator (CR, LF, NEL, LS, PS...), not only at LF.
    const QRegularExpression expression(QStringLiteral("(*ANY)") + rule.pattern);
    // Matching runs on this snapshot while m_working shrinks, so match positions have to be
    // shifted by offset before they are used on m_working.
    const QString plain = m_working.text();
    qsizetype offset = 0; // how much shorter the text is than `plain`, up to the current match
    for (auto it = expression.globalMatch(plain); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // In "**a** **b**" the first match turns 5 characters into 1, so offset is 4. The second
        // match starts at 6 with its text at 8, so "b" is read at 4 and the replacement starts at
        // 2. Taking the text from m_working and not from the snapshot keeps the formats of earlier
        // passes.
        AttributedString kept
            = m_working.mid(match.capturedStart(rule.keptGroup) - offset, match.capturedLength(rule.keptGroup));
        QTextCharFormat format = rule.format;
        if (rule.colourGroup > 0) {
            if (const auto colour = colorWithHexString(match.capturedView(rule.colourGroup)))
                format.setProperty(rule.colourProperty, QBrush(*colour));
        }
        kept.mergeFormat(format);
        m_working.replace(match.capturedStart() - offset, match.capturedLength(), kept);
        // Must come after both uses of offset above, which need the value from before this match.
        offset += match.capturedLength() - kept.length();
    }
}

std::optional<QColor> Markup::colorWithHexString(QStringView text)
{
    QString hex = text.toString().remove(u'#').trimmed();
    if (hex.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        hex.remove(0, 2);
    quint64 value = 0;
    qsizetype digits = 0;
    for (QChar c : std::as_const(hex)) {
        const qsizetype d = QStringView(u"0123456789abcdef").indexOf(c.toLower());
        if (d < 0)
            break;
        // Clamping keeps long input from wrapping around; once the value reaches the 32-bit
        // maximum it stays there, and its low 24 bits give white.
        value = std::min<quint64>(value * 16 + quint64(d), std::numeric_limits<quint32>::max());
        ++digits;
    }
    // Counting digits tells "0", which is black, from text with no leading hexadecimal digit,
    // which has no colour.
    if (digits == 0)
        return std::nullopt;
    return colorWithRGBHex(quint32(value));
}

QColor Markup::colorWithRGBHex(quint32 hex)
{
    // Bits above the low 24 are dropped, so 0xFF0000FF gives blue, as 0x0000FF does.
    return QColor::fromRgb((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF);
}

AttributedString Markup::attributedStringFromAttributedMarkup(const AttributedString& markup,
                                                              const QTextCharFormat& attributes)
{
    Markup converter(markup, attributes);
    converter.parse();
    return converter.attributedString();
}

AttributedString Markup::attributedStringFromMarkup(const QString& markup, const QTextCharFormat& attributes)
{
    return attributedStringFromAttributedMarkup(AttributedString(markup), attributes);
}

} // namespace qy
