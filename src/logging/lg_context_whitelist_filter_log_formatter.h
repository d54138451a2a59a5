#pragma once

#include "logging/lg_log_formatter.h"
#include "logging/lg_logging_context_set.h"

namespace qy {

// Passes only the messages whose context is listed.
class LGContextWhitelistFilterLogFormatter : public LGLogFormatter {
public:
    std::optional<QString> formatLogMessage(const LGLogMessage& message) override;

    void addToWhitelist(int context) { m_contextSet.addToSet(context); }
    void removeFromWhitelist(int context) { m_contextSet.removeFromSet(context); }
    QList<int> whitelist() const { return m_contextSet.currentSet(); }
    bool isOnWhitelist(int context) const { return m_contextSet.isInSet(context); }

private:
    LGLoggingContextSet m_contextSet;
};

} // namespace qy
