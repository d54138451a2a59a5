/*
 * Sends messages to syslog as UTF-8, after the formatter, if one is set, has rewritten or dropped
 * them. The final write is virtual, so a subclass can send the text elsewhere.
 */
#include "logging/lg_asl_logger.h"

#include "logging/lg_log_formatter.h"
#include "logging/lg_log_message.h"
#include "logging/log.h"

#include <QByteArray>

#include <syslog.h>

namespace qy {

const std::shared_ptr<LGASLLogger>& LGASLLogger::sharedInstance()
{
    // Allocated and never deleted, so the logger stays usable while other static objects are
    // destroyed at exit.
    static const auto* instance = new std::shared_ptr<LGASLLogger>(std::make_shared<LGASLLogger>());
    return *instance;
}

LGASLLogger::LGASLLogger()
    : LGAbstractLogger(QStringLiteral("quillory.log.aslLogger"))
{
    ::openlog(nullptr, 0, LOG_USER);
}

int LGASLLogger::priorityForFlag(int flag)
{
    switch (flag) {
    case LogFlagError:
        return LOG_ERR;
    case LogFlagWarning:
        return LOG_WARNING;
    case LogFlagInfo:
        return LOG_INFO;
    case LogFlagDebug:
    case LogFlagVerbose:
        return LOG_DEBUG;
    default:
        return LOG_NOTICE;
    }
}

void LGASLLogger::logMessage(const LGLogMessage& message)
{
    std::optional<QString> text = message.logMsg();
    // An empty optional from the formatter drops the message.
    if (currentFormatter())
        text = currentFormatter()->formatLogMessage(message);
    if (text)
        writeToSystemLog(priorityForFlag(message.logFlag()), text->toUtf8());
}

// The text is an argument to "%s", so percent signs in a message are printed literally.
void LGASLLogger::writeToSystemLog(int priority, const QByteArray& text)
{
    ::syslog(priority, "%s", text.constData());
}

} // namespace qy
