#pragma once

#include "logging/lg_log_formatter.h"

namespace qy {

// The line of a log file: the local time as "2024/03/05 14:07:09:042", two
// blanks and the message.
class LGLogFileFormatterDefault : public LGLogFormatter {
public:
    std::optional<QString> formatLogMessage(const LGLogMessage& message) override;
};

} // namespace qy
