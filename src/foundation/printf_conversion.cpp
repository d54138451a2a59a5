/*
 * Finds printf conversions in a format string and formats one value by such a directive.
 * printfConversionLength() measures a directive, and the formatPrintfConversion() overloads take
 * its text with a value of a known type. The type passed decides the length modifier, and a
 * conversion that doesn't suit the value falls back to plain text, so asprintf gets an argument of
 * the type its directive names. The overloads read the directive's last character, so it must not
 * be empty.
 */
#include "foundation/printf_conversion.h"

namespace qy {
namespace {

constexpr QStringView kFlags = u"-+ #0'";
constexpr QStringView kLengths = u"hlqLjzt";
constexpr QStringView kConversions = u"diouxXeEfFgGaAcCsS";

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
    // The integer is widened to double to match the directive: 3 with "%.2f" gives "3.00".
    if (isFloatingConversion(c))
        return QString::asprintf(printfDirective(directive, "", c.toLatin1()).constData(), double(value));
    if (c == u'c' || c == u'C') {
        const char32_t ch = char32_t(value);
        return QString::fromUcs4(&ch, 1);
    }
    // A string conversion gives the plain decimal number; width and flags are dropped here.
    if (c == u's' || c == u'S')
        return QString::number(value);
    if (c == u'd' || c == u'i')
        return QString::asprintf(printfDirective(directive, "ll", 'd').constData(), static_cast<long long>(value));
    // The remaining conversions read the value as unsigned 64 bits, so -1 with "%x" prints sixteen
    // f digits.
    return QString::asprintf(printfDirective(directive, "ll", c.toLatin1()).constData(),
                             static_cast<unsigned long long>(value));
}

} // namespace

qsizetype printfConversionLength(QStringView format, qsizetype at)
{
    // The character at the given position is taken to be the percent sign and is not checked.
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
    // The result counts the percent sign and the conversion: "%5.2f" gives 5. Zero means no
    // supported directive, as for "%%", "%*d" or a format that ends too early.
    return i < format.size() && kConversions.contains(format[i]) ? i - at + 1 : 0;
}

QString formatPrintfConversion(QStringView directive, long long value)
{
    return formatInteger(directive, value);
}

QString formatPrintfConversion(QStringView directive, unsigned long long value)
{
    return formatInteger(directive, value);
}

QString formatPrintfConversion(QStringView directive, double value)
{
    const QChar c = directive.back();
    if (isFloatingConversion(c))
        return QString::asprintf(printfDirective(directive, "", c.toLatin1()).constData(), value);
    // An integer, character or string conversion ignores the directive, so 2.5 with "%d" gives
    // "2.5" and is not truncated.
    return QString::number(value);
}

QString formatPrintfConversion(QStringView directive, const QString& value)
{
    const QChar c = directive.back();
    // Both letters become a bare "s", for which asprintf expects UTF-8. The temporary byte arrays
    // live until the call returns.
    if (c == u's' || c == u'S')
        return QString::asprintf(printfDirective(directive, "", 's').constData(), value.toUtf8().constData());
    return value;
}

} // namespace qy
