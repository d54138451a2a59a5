#include "logging/lg_dispatch_queue_log_formatter.h"

#include "logging/lg_log_message.h"

#include <cstdio>
#include <ctime>
#include <string_view>

namespace qy {

namespace {

// Labels of shared worker queues, which say nothing about where a message came from.
bool isSharedQueueLabel(const std::string& label)
{
    static constexpr std::string_view shared[] = {
        "com.apple.root.low-priority",           "com.apple.root.default-priority",
        "com.apple.root.high-priority",          "com.apple.root.low-overcommit-priority",
        "com.apple.root.default-overcommit-priority", "com.apple.root.high-overcommit-priority",
    };
    for (std::string_view s : shared) {
        if (label == s)
            return true;
    }
    return false;
}

} // namespace

LGDispatchQueueLogFormatter::LGDispatchQueueLogFormatter()
{
    m_replacements.insert(QString::fromLatin1(LGLogMessage::MainThreadQueueLabel), QStringLiteral("main"));
}

std::optional<QString> LGDispatchQueueLogFormatter::formatLogMessage(const LGLogMessage& message)
{
    return stringFromDate(message) + QStringLiteral(" [") + queueThreadLabelForLogMessage(message)
        + QStringLiteral("] ") + message.logMsg();
}

QString LGDispatchQueueLogFormatter::stringFromDate(const LGLogMessage& message)
{
    using namespace std::chrono;
    const auto sinceEpoch = message.timestamp().time_since_epoch();
    const std::time_t seconds = std::time_t(duration_cast<std::chrono::seconds>(sinceEpoch).count());
    std::tm local {};
    localtime_r(&seconds, &local);
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d:%03d", local.tm_year + 1900,
                                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                     int(duration_cast<milliseconds>(sinceEpoch).count() % 1000));
    return QString::fromLatin1(text, length);
}

QString LGDispatchQueueLogFormatter::queueThreadLabelForLogMessage(const LGLogMessage& message) const
{
    QString label;
    if (!message.queueLabel().empty() && !isSharedQueueLabel(message.queueLabel()))
        label = QString::fromStdString(message.queueLabel());
    else if (!message.threadName().empty())
        label = QString::fromStdString(message.threadName());
    if (label.isEmpty()) {
        label = message.threadID();
    } else {
        const QString replacement = replacementStringForQueueLabel(label);
        if (!replacement.isEmpty())
            label = replacement;
    }
    // Lengths count characters, so a cut never splits one.
    const QList<uint> characters = label.toUcs4();
    const auto length = std::uint64_t(characters.size());
    const std::uint64_t maximum = m_maxQueueLength;
    const std::uint64_t minimum = m_minQueueLength;
    if (maximum > 0 && length > maximum)
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()), qsizetype(maximum));
    if (length < minimum)
        return label + QString(qsizetype(minimum - length), QLatin1Char(' '));
    return label;
}

QString LGDispatchQueueLogFormatter::replacementStringForQueueLabel(const QString& label) const
{
    std::lock_guard lock(m_mutex);
    return m_replacements.value(label);
}

void LGDispatchQueueLogFormatter::setReplacementString(const QString& replacement, const QString& label)
{
    std::lock_guard lock(m_mutex);
    if (replacement.isEmpty())
        m_replacements.remove(label);
    else
        m_replacements.insert(label, replacement);
}

} // namespace qy
