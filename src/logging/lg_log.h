#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace qy {

class LGLogger;
class LGLogMessage;
class LGSerialQueue;

// The logging hub. A message goes to every registered logger whose level holds
// its flag, each logger on its own serial queue; messages are taken one at a
// time from the logging queue "quillory.log", so all loggers see them in the
// same order. At most 1000 messages may be pending: a caller beyond that waits
// until the loggers have caught up by 100 messages.
//
// Logging from inside the logging machinery (the logging queue, a logger's
// queue, hence a formatter or a file manager working for a logger) never waits:
// such a message, and any message after the hub was stopped at process exit,
// is written straight to standard error.
class LGLog {
public:
    static constexpr int MaxPendingMessages = 1000;
    static constexpr int AllFlags = 31;

    static void log(bool asynchronous, int level, int flag, int context, const char* file, const char* function,
                    int line, const QString& message);
    // The same for a message with a tag (see LGLogMessage).
    static void log(bool asynchronous, int level, int flag, int context, const char* file, const char* function,
                    int line, const QVariant& tag, const QString& message);
    // Asynchronous: queues the message and returns; synchronous: returns when
    // every logger has written it.
    static void queueLogMessage(std::shared_ptr<const LGLogMessage> message, bool asynchronously);

    static void addLogger(std::shared_ptr<LGLogger> logger, int level = AllFlags);
    static void removeLogger(const std::shared_ptr<LGLogger>& logger);
    static void removeAllLoggers();
    static std::vector<std::shared_ptr<LGLogger>> allLoggers();

    // Returns once every message queued before has been written and every
    // logger has flushed.
    static void flushLog();
    static void applicationWillTerminate();

    // Per-class levels: a class that keeps a level of its own registers how
    // to read and set it; the level can then be read and changed by the
    // class's name (a debugging console, a setting).
    static void registerClass(const QString& name, std::function<int()> logLevel,
                              std::function<void(int)> setLogLevel);
    static bool isRegisteredClass(const QString& name);
    static QStringList registeredClassNames();
    // -1 for a class that is not registered.
    static int logLevelForClassWithName(const QString& name);
    // Does nothing for a class that is not registered.
    static void setLogLevelForClassWithName(int level, const QString& name);

    static LGSerialQueue& loggingQueue();
    // Whether the caller runs on the logging queue or on a logger's queue.
    static bool isInsideLogging();
    // Writes one line in the console layout straight to standard error,
    // bypassing the hub: for the logging machinery's own diagnostics.
    static void writeToConsole(const QString& text);
};

} // namespace qy
