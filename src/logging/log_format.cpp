#include "logging/log_format.h"

#include <cctype>

namespace qy::detail {

qsizetype directiveLength(std::string_view fmt, qsizetype i)
{
    const qsizetype n = qsizetype(fmt.size());
    qsizetype j = i + 1;
    if (j < n && fmt[j] == '@')
        return 2;
    while (j < n && std::string_view("-+ #0").find(fmt[j]) != std::string_view::npos)
        ++j;
    while (j < n && (std::isdigit(static_cast<unsigned char>(fmt[j])) || fmt[j] == '.'))
        ++j;
    while (j < n && std::string_view("hlqLjzt").find(fmt[j]) != std::string_view::npos)
        ++j;
    if (j < n && std::string_view("diouxXeEfgGcsp").find(fmt[j]) != std::string_view::npos)
        return j - i + 1;
    return 0;
}

namespace {

// Rebuilds the directive with a length modifier that matches the value actually passed.
QByteArray normalised(std::string_view directive, const char* length)
{
    std::string spec(directive.substr(0, directive.size() - 1));
    while (!spec.empty() && std::string_view("hlqLjzt").find(spec.back()) != std::string_view::npos)
        spec.pop_back();
    return QByteArray::fromStdString(spec + length + directive.back());
}

} // namespace

QString formatDirective(std::string_view directive, long long value)
{
    const char c = directive.back();
    if (c == 'c')
        return QString(QChar(char32_t(value)));
    if (std::string_view("eEfgG").find(c) != std::string_view::npos)
        return QString::asprintf(normalised(directive, "").constData(), double(value));
    if (c == 's' || c == 'p')
        return QString::number(value);
    return QString::asprintf(normalised(directive, "ll").constData(), value);
}

QString formatDirective(std::string_view directive, unsigned long long value)
{
    const char c = directive.back();
    if (c == 'c')
        return QString(QChar(char32_t(value)));
    if (std::string_view("eEfgG").find(c) != std::string_view::npos)
        return QString::asprintf(normalised(directive, "").constData(), double(value));
    if (c == 's' || c == 'p')
        return QString::number(value);
    return QString::asprintf(normalised(directive, "ll").constData(), value);
}

QString formatDirective(std::string_view directive, double value)
{
    const char c = directive.back();
    if (std::string_view("eEfgG").find(c) != std::string_view::npos)
        return QString::asprintf(normalised(directive, "").constData(), value);
    return QString::number(value);
}

QString formatDirective(std::string_view directive, const QString& value)
{
    if (directive.back() == 's')
        return QString::asprintf(normalised(directive, "").constData(), value.toUtf8().constData());
    return value;
}

} // namespace qy::detail
