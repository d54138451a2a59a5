#include "logging/lg_context_whitelist_filter_log_formatter.h"

#include "logging/lg_log_message.h"

namespace qy {

std::optional<QString> LGContextWhitelistFilterLogFormatter::formatLogMessage(const LGLogMessage& message)
{
    if (m_contextSet.isInSet(message.logContext()))
        return message.logMsg();
    return std::nullopt;
}

} // namespace qy
