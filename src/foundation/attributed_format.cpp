#include "foundation/attributed_format.h"

namespace qy {

namespace {

constexpr QStringView kFlags = u"-+ #0'";
constexpr QStringView kLengths = u"hlqLjzt";
constexpr QStringView kConversions = u"diouxXeEfFgGaAcCsS";

// Length of the printf conversion that starts with the "%" at `at`, or 0 when none is complete.
qsizetype conversionLength(QStringView format, qsizetype at)
{
    qsizetype i = at + 1;
    const auto skip = [&](auto accepts) {
        while (i < format.size() && accepts(format[i]))
            ++i;
    };
    skip([](QChar c) { return kFlags.contains(c); });
    skip([](QChar c) { return c >= u'0' && c <= u'9'; });
    if (i < format.size() && format[i] == u'.') {
        ++i;
        skip([](QChar c) { return c >= u'0' && c <= u'9'; });
    }
    skip([](QChar c) { return kLengths.contains(c); });
    return i < format.size() && kConversions.contains(format[i]) ? i - at + 1 : 0;
}

// The directive rebuilt for QString::asprintf with the length modifier and conversion of the value
// actually passed: "%5ld" with "ll" and 'd' gives "%5lld".
QByteArray printfDirective(QStringView directive, const char* length, char conversion)
{
    QString head = directive.chopped(1).toString();
    while (!head.isEmpty() && kLengths.contains(head.back()))
        head.chop(1);
    return (head + QLatin1String(length) + QLatin1Char(conversion)).toLatin1();
}

bool isFloatingConversion(QChar c)
{
    return QStringView(u"eEfFgGaA").contains(c);
}

template <typename T>
QString formatInteger(QStringView directive, T value)
{
    const QChar c = directive.back();
    if (isFloatingConversion(c))
        return QString::asprintf(printfDirective(directive, "", c.toLatin1()).constData(), double(value));
    if (c == u'c' || c == u'C') {
        const char32_t ch = char32_t(value);
        return QString::fromUcs4(&ch, 1);
    }
    if (c == u's' || c == u'S')
        return QString::number(value);
    if (c == u'd' || c == u'i')
        return QString::asprintf(printfDirective(directive, "ll", 'd').constData(), static_cast<long long>(value));
    return QString::asprintf(printfDirective(directive, "ll", c.toLatin1()).constData(),
                             static_cast<unsigned long long>(value));
}

// Applies one conversion to an argument; a value of another type than the conversion expects is
// converted, never reinterpreted.
QString formatConversion(QStringView directive, const AttributedFormatArgument& argument)
{
    struct Visitor {
        QStringView directive;
        QString operator()(std::nullptr_t) const { return QStringLiteral("(null)"); }
        QString operator()(const AttributedString& v) const { return (*this)(v.text()); }
        QString operator()(const QString& v) const
        {
            const char16_t c = directive.back().unicode();
            if (c == u's' || c == u'S')
                return QString::asprintf(printfDirective(directive, "", 's').constData(), v.toUtf8().constData());
            return v;
        }
        QString operator()(long long v) const { return formatInteger(directive, v); }
        QString operator()(unsigned long long v) const { return formatInteger(directive, v); }
        QString operator()(double v) const
        {
            const QChar c = directive.back();
            if (isFloatingConversion(c))
                return QString::asprintf(printfDirective(directive, "", c.toLatin1()).constData(), v);
            return QString::number(v);
        }
    };
    return std::visit(Visitor { directive }, argument);
}

// The text "%@" gives for an argument that is not styled text.
QString objectText(const AttributedFormatArgument& argument)
{
    struct Visitor {
        QString operator()(std::nullptr_t) const { return QStringLiteral("(null)"); }
        QString operator()(const AttributedString& v) const { return v.text(); }
        QString operator()(const QString& v) const { return v; }
        QString operator()(long long v) const { return QString::number(v); }
        QString operator()(unsigned long long v) const { return QString::number(v); }
        QString operator()(double v) const { return QString::number(v); }
    };
    return std::visit(Visitor {}, argument);
}

} // namespace

AttributedString attributedStringWithFormatArguments(const QString& format, const QTextCharFormat& attributes,
                                                     const QTextCharFormat& argumentAttributes,
                                                     std::initializer_list<AttributedFormatArgument> arguments)
{
    AttributedString result;
    QString literal;
    auto next = arguments.begin();
    const auto flush = [&] {
        result.append(literal, attributes);
        literal.clear();
    };
    qsizetype i = 0;
    while (i < format.size()) {
        if (format[i] != u'%') {
            literal += format[i++];
            continue;
        }
        const QChar following = i + 1 < format.size() ? format[i + 1] : QChar();
        if (following == u'%') {
            literal += u'%';
            i += 2;
            continue;
        }
        const qsizetype length = following == u'@' ? 2 : conversionLength(format, i);
        if (length == 0 || next == arguments.end()) {
            literal += u'%';
            ++i;
            continue;
        }
        flush();
        if (following == u'@' && std::holds_alternative<AttributedString>(*next))
            result.append(std::get<AttributedString>(*next));
        else if (following == u'@')
            result.append(objectText(*next), argumentAttributes);
        else
            result.append(formatConversion(QStringView(format).sliced(i, length), *next), argumentAttributes);
        ++next;
        i += length;
    }
    flush();
    return result;
}

} // namespace qy
