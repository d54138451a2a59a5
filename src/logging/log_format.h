#pragma once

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
inline QString toLogString(const char* s) { return s ? QString::fromUtf8(s) : QStringLiteral("(null)"); }
inline QString toLogString(const std::string& s) { return QString::fromStdString(s); }
inline QString toLogString(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline QString toLogString(const QByteArray& s) { return QString::fromUtf8(s); }
inline QString toLogString(const QStringList& l) { return QLatin1Char('(') + l.join(QStringLiteral(", ")) + QLatin1Char(')'); }
inline QString toLogString(std::nullptr_t) { return QStringLiteral("(null)"); }
inline QString toLogString(bool b) { return b ? QStringLiteral("YES") : QStringLiteral("NO"); }
inline QString toLogString(const QVariant& v) { return v.isValid() ? v.toString() : QStringLiteral("(null)"); }
template <typename T>
    requires std::integral<T> || std::floating_point<T>
QString toLogString(T v) { return QString::number(v); }
template <typename T>
QString toLogString(const T* p) { return p ? QStringLiteral("0x%1").arg(quintptr(p), 0, 16) : QStringLiteral("(null)"); }

namespace detail {

// Length of the conversion directive starting at fmt[i] == '%', or 0 when none is complete.
qsizetype directiveLength(std::string_view fmt, qsizetype i);
QString formatDirective(std::string_view directive, long long value);
QString formatDirective(std::string_view directive, unsigned long long value);
QString formatDirective(std::string_view directive, double value);
QString formatDirective(std::string_view directive, const QString& value);

template <typename T>
QString formatOne(std::string_view directive, const T& value)
{
    if (directive == "%@")
        return toLogString(value);
    if constexpr (std::is_same_v<T, bool>)
        return formatDirective(directive, static_cast<long long>(value));
    else if constexpr (std::is_floating_point_v<T>)
        return formatDirective(directive, static_cast<double>(value));
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
        return formatDirective(directive, static_cast<long long>(value));
    else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
        return formatDirective(directive, static_cast<unsigned long long>(value));
    else
        return formatDirective(directive, toLogString(value));
}

inline QString appendRest(std::string_view fmt, qsizetype from)
{
    QString out;
    for (qsizetype i = from; i < qsizetype(fmt.size()); ++i) {
        if (fmt[i] == '%' && i + 1 < qsizetype(fmt.size()) && fmt[i + 1] == '%')
            ++i;
        out += QLatin1Char(fmt[i]);
    }
    return out;
}

template <typename T, typename... Rest>
void formatInto(QString& out, std::string_view fmt, qsizetype pos, const T& first, const Rest&... rest)
{
    qsizetype i = pos;
    std::string literal;
    while (i < qsizetype(fmt.size())) {
        if (fmt[i] == '%') {
            if (i + 1 < qsizetype(fmt.size()) && fmt[i + 1] == '%') {
                literal += '%';
                i += 2;
                continue;
            }
            if (qsizetype n = directiveLength(fmt, i)) {
                out += QString::fromUtf8(literal.data(), qsizetype(literal.size()));
                out += formatOne(fmt.substr(i, n), first);
                if constexpr (sizeof...(rest) > 0)
                    formatInto(out, fmt, i + n, rest...);
                else
                    out += appendRest(fmt, i + n);
                return;
            }
        }
        literal += fmt[i++];
    }
    // More arguments than directives: the extra ones are ignored.
    out += QString::fromUtf8(literal.data(), qsizetype(literal.size()));
}

} // namespace detail

template <typename... Args>
QString logFormat(std::string_view fmt, const Args&... args)
{
    if constexpr (sizeof...(args) == 0) {
        return detail::appendRest(fmt, 0);
    } else {
        QString out;
        detail::formatInto(out, fmt, 0, args...);
        return out;
    }
}

} // namespace qy
