/*
 * Uses the formatter interface as a filter: the set edited through the list methods is the one
 * formatLogMessage consults for each message.
 */
#pragma once

#include "logging/lg_log_formatter.h"
#include "logging/lg_logging_context_set.h"

namespace qy {

// Drops the messages whose context is listed.
class LGContextBlacklistFilterLogFormatter : public LGLogFormatter {
public:
    std::optional<QString> formatLogMessage(const LGLogMessage& message) override;

    void addToBlacklist(int context) { m_contextSet.addToSet(context); }
    void removeFromBlacklist(int context) { m_contextSet.removeFromSet(context); }
    // Returned by value, so editing the result leaves the filter as it is.
    QList<int> blacklist() const { return m_contextSet.currentSet(); }
    bool isOnBlacklist(int context) const { return m_contextSet.isInSet(context); }

private:
    LGLoggingContextSet m_contextSet;
};

} // namespace qy
