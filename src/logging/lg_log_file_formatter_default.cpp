#include "logging/lg_log_file_formatter_default.h"

#include "logging/lg_log_message.h"

#include <QDateTime>
#include <QLocale>

#include <cstdio>
#include <ctime>

namespace qy {

LGLogFileFormatterDefault::LGLogFileFormatterDefault(QString dateFormat, QTimeZone timeZone)
    : m_dateFormat(std::move(dateFormat))
    , m_timeZone(std::move(timeZone))
{
}

std::optional<QString> LGLogFileFormatterDefault::formatLogMessage(const LGLogMessage& message)
{
    using namespace std::chrono;
    const auto sinceEpoch = message.timestamp().time_since_epoch();
    if (!m_dateFormat.isEmpty()) {
        const QDateTime when
            = QDateTime::fromMSecsSinceEpoch(duration_cast<milliseconds>(sinceEpoch).count(), m_timeZone);
        return QLocale::c().toString(when, m_dateFormat) + QStringLiteral("  ") + message.logMsg();
    }
    const std::time_t seconds = std::time_t(duration_cast<std::chrono::seconds>(sinceEpoch).count());
    std::tm local {};
    localtime_r(&seconds, &local);
    char time[32];
    const int length = std::snprintf(time, sizeof time, "%04d/%02d/%02d %02d:%02d:%02d:%03d  ", local.tm_year + 1900,
                                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                     int(duration_cast<milliseconds>(sinceEpoch).count() % 1000));
    return QString::fromLatin1(time, length) + message.logMsg();
}

} // namespace qy
