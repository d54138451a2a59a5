#pragma once

#include "foundation/attributed_string.h"

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <variant>

namespace qy {

// One argument of an attributed format, captured with its type.
using AttributedFormatArgument
    = std::variant<std::nullptr_t, AttributedString, QString, long long, unsigned long long, double>;

namespace detail {

inline AttributedFormatArgument formatArgument(const AttributedString& v) { return v; }
inline AttributedFormatArgument formatArgument(const QString& v) { return v; }
inline AttributedFormatArgument formatArgument(const char* v)
{
    return v ? AttributedFormatArgument(QString::fromUtf8(v)) : AttributedFormatArgument(nullptr);
}
inline AttributedFormatArgument formatArgument(std::nullptr_t) { return nullptr; }
template <std::signed_integral T>
AttributedFormatArgument formatArgument(T v) { return static_cast<long long>(v); }
template <std::unsigned_integral T>
AttributedFormatArgument formatArgument(T v) { return static_cast<unsigned long long>(v); }
template <std::floating_point T>
AttributedFormatArgument formatArgument(T v) { return static_cast<double>(v); }

} // namespace detail

// Builds styled text from a printf-style format. The literal text of the format, and "%" from
// "%%", carry `attributes`. "%@" takes the next argument: an AttributedString keeps its own
// formats, anything else is written as text with `argumentAttributes`. Any other directive is
// one printf conversion ("%d", "%5.1f", "%ld"...) applied to the next argument, with
// `argumentAttributes`; text after it is literal again. A "%" that starts no conversion, or one
// with no argument left, stays literal. Arguments may be AttributedString, QString, C strings,
// numbers or nullptr ("(null)"); other types do not compile.
AttributedString attributedStringWithFormatArguments(const QString& format, const QTextCharFormat& attributes,
                                                     const QTextCharFormat& argumentAttributes,
                                                     std::initializer_list<AttributedFormatArgument> arguments);

template <typename... Args>
AttributedString attributedStringWithFormat(const QString& format, const QTextCharFormat& attributes,
                                            const QTextCharFormat& argumentAttributes, const Args&... args)
{
    return attributedStringWithFormatArguments(format, attributes, argumentAttributes,
                                               { detail::formatArgument(args)... });
}

} // namespace qy
