/*
 * Builds a log message from a printf-like format and typed arguments. logFormat decodes the format
 * and hands it to formatInto, which uses up one argument per directive and calls itself with the
 * rest. formatOne converts that argument, and literalText copies what lies between directives.
 */
#pragma once

#include "foundation/printf_conversion.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <concepts>
#include <string>
#include <string_view>

namespace qy {

// "%@" takes any argument through toLogString; every other directive is one
// printf conversion applied to the next argument.
inline QString toLogString(const QString& s) { return s; }
// A null pointer shows as "(null)" rather than as empty text.
inline QString toLogString(const char* s) { return s ? QString::fromUtf8(s) : QStringLiteral("(null)"); }
inline QString toLogString(const std::string& s) { return QString::fromStdString(s); }
inline QString toLogString(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline QString toLogString(const QByteArray& s) { return QString::fromUtf8(s); }
inline QString toLogString(const QStringList& l) { return QLatin1Char('(') + l.join(QStringLiteral(", ")) + QLatin1Char(')'); }
inline QString toLogString(std::nullptr_t) { return QStringLiteral("(null)"); }
// As a plain overload this wins over the number template below, which would also accept bool.
inline QString toLogString(bool b) { return b ? QStringLiteral("YES") : QStringLiteral("NO"); }
inline QString toLogString(const QVariant& v) { return v.isValid() ? v.toString() : QStringLiteral("(null)"); }
template <typename T>
    requires std::integral<T> || std::floating_point<T>
QString toLogString(T v) { return QString::number(v); }
template <typename T>
QString toLogString(const T* p) { return p ? QStringLiteral("0x%1").arg(quintptr(p), 0, 16) : QStringLiteral("(null)"); }

namespace detail {

template <typename T>
QString formatOne(QStringView directive, const T& value)
{
    if (directive == u"%@")
        return toLogString(value);
    // Narrows the argument types to signed, unsigned, double or text. bool needs its own branch
    // because it counts as an unsigned integral type; enums go as unsigned, and pointers and
    // strings as text.
    if constexpr (std::is_same_v<T, bool>)
        return formatPrintfConversion(directive, static_cast<long long>(value));
    else if constexpr (std::is_floating_point_v<T>)
        return formatPrintfConversion(directive, static_cast<double>(value));
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
        return formatPrintfConversion(directive, static_cast<long long>(value));
    else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
        return formatPrintfConversion(directive, static_cast<unsigned long long>(value));
    else
        return formatPrintfConversion(directive, toLogString(value));
}

// The literal text from `from` on, with "%%" read as "%".
QString literalText(QStringView fmt, qsizetype from);

template <typename T, typename... Rest>
void formatInto(QString& out, QStringView fmt, qsizetype pos, const T& first, const Rest&... rest)
{
    // With "50%% of %d files" and 7, the pair at index 2 is skipped, the directive is found at 8,
    // "50% of " and "7" are added, and " files" follows as the rest.
    for (qsizetype i = pos; i < fmt.size(); ++i) {
        if (fmt[i] != u'%')
            continue;
        if (i + 1 < fmt.size() && fmt[i + 1] == u'%') {
            ++i;
            continue;
        }
        const qsizetype n = i + 1 < fmt.size() && fmt[i + 1] == u'@' ? 2 : printfConversionLength(fmt, i);
        // A percent sign that starts no conversion stays literal text and uses up no argument.
        if (n == 0)
            continue;
        out += literalText(fmt.mid(pos, i - pos), 0);
        out += formatOne(fmt.mid(i, n), first);
        // After the last argument the rest is literal, so directives left without an argument
        // appear as written. The branch must be constexpr, as formatInto cannot be called without
        // an argument.
        if constexpr (sizeof...(rest) > 0)
            formatInto(out, fmt, i + n, rest...);
        else
            out += literalText(fmt, i + n);
        return;
    }
    // More arguments than directives: the extra ones are ignored.
    out += literalText(fmt, pos);
}

} // namespace detail

// Formats a log message: "%@" takes any argument through toLogString, every
// other directive is one printf conversion applied to the next argument.
template <typename... Args>
QString logFormat(std::string_view fmt, const Args&... args)
{
    // Must outlive the formatting, which works on views into this string.
    const QString format = QString::fromUtf8(fmt.data(), qsizetype(fmt.size()));
    // Even without arguments "%%" becomes "%", so a format reads the same either way.
    if constexpr (sizeof...(args) == 0) {
        return detail::literalText(format, 0);
    } else {
        QString out;
        detail::formatInto(out, format, 0, args...);
        return out;
    }
}

} // namespace qy
