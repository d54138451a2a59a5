/*
 * Builds styled text in one left-to-right pass over the format. Literal characters collect in a
 * buffer, which is flushed with the format's attributes before an argument's text is appended, so
 * the pieces stay in order. Each conversion applied consumes one argument, and arguments left over
 * at the end are ignored.
 */
#include "foundation/attributed_format.h"

#include "foundation/printf_conversion.h"

namespace qy {

namespace {

// Applies one conversion to an argument; a value of another type than the conversion expects is
// converted, never reinterpreted.
QString formatConversion(QStringView directive, const AttributedFormatArgument& argument)
{
    struct Visitor {
        QStringView directive;
        // Null gives the same text whatever the directive, so a width or precision does not apply
        // to it.
        QString operator()(std::nullptr_t) const { return QStringLiteral("(null)"); }
        QString operator()(const AttributedString& v) const { return formatPrintfConversion(directive, v.text()); }
        QString operator()(const QString& v) const { return formatPrintfConversion(directive, v); }
        QString operator()(long long v) const { return formatPrintfConversion(directive, v); }
        QString operator()(unsigned long long v) const { return formatPrintfConversion(directive, v); }
        QString operator()(double v) const { return formatPrintfConversion(directive, v); }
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
        // At most six significant digits are kept, so 1234567.0 reads 1.23457e+06.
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
        // A percent sign at the very end of the format gets a null character here, which is
        // neither a percent sign nor an at sign.
        const QChar following = i + 1 < format.size() ? format[i + 1] : QChar();
        if (following == u'%') {
            literal += u'%';
            i += 2;
            continue;
        }
        const qsizetype length = following == u'@' ? 2 : printfConversionLength(format, i);
        // Just the percent sign is copied; the rest of the directive is then scanned as literal
        // text, so %d with no argument left comes out as %d.
        if (length == 0 || next == arguments.end()) {
            literal += u'%';
            ++i;
            continue;
        }
        // For a%@b with the number 7, a is flushed, 7 is appended, i goes from 1 to 3, and b waits
        // for the last flush.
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
