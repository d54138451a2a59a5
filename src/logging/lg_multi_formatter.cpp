/*
 * Runs a message's text through a list of formatters in the order they were added. The list is
 * guarded by a shared lock, held only while it is read or changed and not while a formatter runs.
 */
#include "logging/lg_multi_formatter.h"

#include "logging/lg_log_message.h"

#include <algorithm>
#include <mutex>

namespace qy {

std::optional<QString> LGMultiFormatter::formatLogMessage(const LGLogMessage& message)
{
    QString line = message.logMsg();
    // formatters() returns a copy, so a formatter may change the chain without deadlock, and one
    // removed meanwhile stays alive until this message is done. An empty chain returns the text
    // unchanged.
    for (const std::shared_ptr<LGLogFormatter>& formatter : formatters()) {
        std::optional<QString> next = formatter->formatLogMessage(logMessageForLine(line, message));
        if (!next)
            return std::nullopt;
        line = std::move(*next);
    }
    return line;
}

LGLogMessage LGMultiFormatter::logMessageForLine(const QString& line, const LGLogMessage& original)
{
    return original.withText(line);
}

std::vector<std::shared_ptr<LGLogFormatter>> LGMultiFormatter::formatters() const
{
    std::shared_lock lock(m_mutex);
    return m_formatters;
}

void LGMultiFormatter::addFormatter(std::shared_ptr<LGLogFormatter> formatter)
{
    std::unique_lock lock(m_mutex);
    m_formatters.push_back(std::move(formatter));
}

void LGMultiFormatter::removeFormatter(const std::shared_ptr<LGLogFormatter>& formatter)
{
    std::unique_lock lock(m_mutex);
    // Compares pointers, so an equal formatter held as another object stays.
    std::erase(m_formatters, formatter);
}

void LGMultiFormatter::removeAllFormatters()
{
    // Released after the lock: a formatter's destructor may do anything.
    std::vector<std::shared_ptr<LGLogFormatter>> removed;
    std::unique_lock lock(m_mutex);
    removed.swap(m_formatters);
}

bool LGMultiFormatter::isFormattingWithFormatter(const std::shared_ptr<LGLogFormatter>& formatter) const
{
    std::shared_lock lock(m_mutex);
    return std::find(m_formatters.begin(), m_formatters.end(), formatter) != m_formatters.end();
}

} // namespace qy
