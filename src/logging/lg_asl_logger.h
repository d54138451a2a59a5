#pragma once

#include "logging/lg_abstract_logger.h"

class QByteArray;

namespace qy {

// Writes each message to the system log (syslog, which reaches the journal).
class LGASLLogger : public LGAbstractLogger {
public:
    static const std::shared_ptr<LGASLLogger>& sharedInstance();

    LGASLLogger();

    void logMessage(const LGLogMessage& message) override;

    // The syslog priority of a message flag.
    static int priorityForFlag(int flag);

protected:
    virtual void writeToSystemLog(int priority, const QByteArray& text);
};

} // namespace qy
