#pragma once

#include "logging/lg_log_formatter.h"

#include <QString>
#include <QTimeZone>

namespace qy {

// The line of a log file: the local time as "2024/03/05 14:07:09:042", two
// blanks and the message. A formatter made with a date format of its own
// (QDateTime's format letters, a time zone) writes the time that way instead.
class LGLogFileFormatterDefault : public LGLogFormatter {
public:
    LGLogFileFormatterDefault() = default;
    explicit LGLogFileFormatterDefault(QString dateFormat, QTimeZone timeZone = QTimeZone::systemTimeZone());

    std::optional<QString> formatLogMessage(const LGLogMessage& message) override;

private:
    QString m_dateFormat;
    QTimeZone m_timeZone;
};

} // namespace qy
