/*
 * Returns the message text unchanged, or an empty optional when the context is in the set.
 */
#include "logging/lg_context_blacklist_filter_log_formatter.h"

#include "logging/lg_log_message.h"

namespace qy {

std::optional<QString> LGContextBlacklistFilterLogFormatter::formatLogMessage(const LGLogMessage& message)
{
    if (!m_contextSet.isInSet(message.logContext()))
        return message.logMsg();
    return std::nullopt;
}

} // namespace qy
