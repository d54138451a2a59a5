#include "logging/lg_log.h"

#include "logging/lg_log_message.h"
#include "logging/lg_logger.h"
#include "logging/lg_serial_queue.h"
#include "logging/lg_tty_logger.h"
#include "logging/log.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <latch>
#include <map>
#include <optional>
#include <mutex>

#include <unistd.h>

namespace qy {

std::atomic<int> gLogLevel { LogLevelDefault };
std::atomic<bool> gLogAsync { true };

namespace {

struct LoggerNode {
    std::shared_ptr<LGLogger> logger;
    std::shared_ptr<LGSerialQueue> queue;
    int level;
};

class Hub {
public:
    // Callers blocked by a full backlog go on once it is this much shorter.
    static constexpr int ResumeBelow = 100;

    Hub()
        : queue("quillory.log")
    {
        std::atexit(&Hub::atExit);
    }

    void addLogger(std::shared_ptr<LGLogger> logger, int level);
    void removeLogger(const std::shared_ptr<LGLogger>& logger);
    void removeAllLoggers();
    std::vector<std::shared_ptr<LGLogger>> loggers();
    void log(const LGLogMessage& message, bool synchronous);
    void flush();
    // Back-pressure: at most MaxPendingMessages queued or being written.
    void waitForRoom();
    void messageDone();

    LGSerialQueue queue;
    // Messages handed to the logging queue and not yet taken from it.
    std::atomic<int> queued { 0 };
    std::atomic<bool> stopped { false };

private:
    using Nodes = std::vector<LoggerNode>;
    static void atExit();
    std::shared_ptr<const Nodes> nodesSnapshot();
    void setNodes(std::shared_ptr<const Nodes> changed);

    std::atomic<int> pending { 0 };
    std::atomic<int> waitingForRoom { 0 };
    std::mutex roomMutex;
    std::condition_variable roomMade;

    // Replaced, never changed in place, on the logging queue only; the mutex
    // lets the logging machinery list the loggers without waiting for the queue.
    std::mutex nodesMutex;
    std::shared_ptr<const Nodes> nodes = std::make_shared<const Nodes>();
};

// Never destroyed: loggers may still be called while the process exits.
Hub& hub()
{
    static Hub* instance = new Hub;
    return *instance;
}

void Hub::atExit()
{
    LGLog::applicationWillTerminate();
    hub().stopped = true;
    hub().queue.stop();
}

std::shared_ptr<const Hub::Nodes> Hub::nodesSnapshot()
{
    std::lock_guard lock(nodesMutex);
    return nodes;
}

void Hub::setNodes(std::shared_ptr<const Nodes> changed)
{
    std::lock_guard lock(nodesMutex);
    nodes = std::move(changed);
}

void Hub::addLogger(std::shared_ptr<LGLogger> logger, int level)
{
    std::shared_ptr<LGSerialQueue> loggerQueue = logger->loggerQueue();
    if (!loggerQueue)
        loggerQueue = std::make_shared<LGSerialQueue>(logger->loggerName().toStdString());
    auto changed = std::make_shared<Nodes>(*nodesSnapshot());
    changed->push_back({ logger, loggerQueue, level });
    setNodes(std::move(changed));
    loggerQueue->async([logger] { logger->didAddLogger(); });
}

void Hub::removeLogger(const std::shared_ptr<LGLogger>& logger)
{
    auto changed = std::make_shared<Nodes>(*nodesSnapshot());
    const auto node = std::find_if(changed->begin(), changed->end(),
                                   [&](const LoggerNode& n) { return n.logger == logger; });
    if (node == changed->end())
        return;
    const LoggerNode removed = *node;
    changed->erase(node);
    setNodes(std::move(changed));
    removed.queue->async([logger = removed.logger] { logger->willRemoveLogger(); });
}

void Hub::removeAllLoggers()
{
    const std::shared_ptr<const Nodes> removed = nodesSnapshot();
    setNodes(std::make_shared<const Nodes>());
    for (const LoggerNode& node : *removed)
        node.queue->async([logger = node.logger] { logger->willRemoveLogger(); });
}

std::vector<std::shared_ptr<LGLogger>> Hub::loggers()
{
    std::vector<std::shared_ptr<LGLogger>> result;
    for (const LoggerNode& node : *nodesSnapshot())
        result.push_back(node.logger);
    return result;
}

void Hub::log(const LGLogMessage& message, bool synchronous)
{
    const bool lastQueued = --queued == 0;
    // One logger after the other, each on its own queue; an idle queue lets
    // the logging queue's thread run the logger itself, so a message costs no
    // thread switch.
    const std::shared_ptr<const Nodes> all = nodesSnapshot();
    for (const LoggerNode& node : *all) {
        if (node.level & message.logFlag())
            node.queue->sync([&] { node.logger->logMessage(message); });
    }
    // Loggers may gather the lines of a burst and write them at its end; a
    // synchronous caller is waiting for its line to be written.
    if (synchronous || lastQueued) {
        for (const LoggerNode& node : *all)
            node.queue->sync([&] { node.logger->writeBufferedOutput(); });
    }
    messageDone();
}

void Hub::waitForRoom()
{
    int count = pending.load();
    for (;;) {
        if (count < LGLog::MaxPendingMessages) {
            if (pending.compare_exchange_weak(count, count + 1))
                return;
            continue;
        }
        // Blocked callers wake once a good part of the backlog is written, not
        // at each message: one wake-up per message would cost more than the
        // messages themselves.
        std::unique_lock lock(roomMutex);
        ++waitingForRoom;
        roomMade.wait(lock, [&] { return pending.load() <= LGLog::MaxPendingMessages - ResumeBelow; });
        --waitingForRoom;
        count = pending.load();
    }
}

void Hub::messageDone()
{
    const int count = --pending;
    if (waitingForRoom.load() > 0 && count <= LGLog::MaxPendingMessages - ResumeBelow) {
        { std::lock_guard lock(roomMutex); }
        roomMade.notify_all();
    }
}

void Hub::flush()
{
    const std::shared_ptr<const Nodes> all = nodesSnapshot();
    auto flushed = std::make_shared<std::latch>(std::ptrdiff_t(all->size()));
    for (const LoggerNode& node : *all) {
        node.queue->async([flushed, logger = node.logger.get()] {
            try {
                logger->flush();
            } catch (...) {
            }
            flushed->count_down();
        });
    }
    flushed->wait();
}

void writeStraightToConsole(const LGLogMessage& message)
{
    LGTTYLogger::writeConsoleLine(STDERR_FILENO, message, message.logMsg().toUtf8());
}

} // namespace

void LGLog::log(bool asynchronous, int level, int flag, int context, const char* file, const char* function,
                int line, const QString& message)
{
    if (message.isNull())
        return;
    queueLogMessage(std::make_shared<const LGLogMessage>(message, level, flag, context, file, function, line),
                    asynchronous);
}

void LGLog::log(bool asynchronous, int level, int flag, int context, const char* file, const char* function,
                int line, const QVariant& tag, const QString& message)
{
    if (message.isNull())
        return;
    queueLogMessage(
        std::make_shared<const LGLogMessage>(message, level, flag, context, file, function, line, tag, 0),
        asynchronous);
}

namespace {

struct ClassLevel {
    std::function<int()> get;
    std::function<void(int)> set;
};

std::mutex gClassLevelsMutex;

std::map<QString, ClassLevel>& classLevels()
{
    static std::map<QString, ClassLevel> levels;
    return levels;
}

std::optional<ClassLevel> classLevel(const QString& name)
{
    std::lock_guard lock(gClassLevelsMutex);
    const auto found = classLevels().find(name);
    return found == classLevels().end() ? std::nullopt : std::optional(found->second);
}

} // namespace

void LGLog::registerClass(const QString& name, std::function<int()> logLevel, std::function<void(int)> setLogLevel)
{
    if (!logLevel || !setLogLevel)
        return;
    std::lock_guard lock(gClassLevelsMutex);
    classLevels()[name] = ClassLevel { std::move(logLevel), std::move(setLogLevel) };
}

bool LGLog::isRegisteredClass(const QString& name)
{
    return classLevel(name).has_value();
}

QStringList LGLog::registeredClassNames()
{
    std::lock_guard lock(gClassLevelsMutex);
    QStringList names;
    for (const auto& entry : classLevels())
        names << entry.first;
    return names;
}

int LGLog::logLevelForClassWithName(const QString& name)
{
    // Called outside the lock: the class's getter may log.
    const std::optional<ClassLevel> level = classLevel(name);
    return level ? level->get() : -1;
}

void LGLog::setLogLevelForClassWithName(int level, const QString& name)
{
    if (const std::optional<ClassLevel> found = classLevel(name))
        found->set(level);
}

void LGLog::queueLogMessage(std::shared_ptr<const LGLogMessage> message, bool asynchronously)
{
    Hub& h = hub();
    if (h.stopped || isInsideLogging()) {
        writeStraightToConsole(*message);
        return;
    }
    h.waitForRoom();
    ++h.queued;
    auto block = [message, synchronous = !asynchronously] { hub().log(*message, synchronous); };
    if (asynchronously)
        h.queue.async(std::move(block));
    else
        h.queue.sync(block);
}

void LGLog::addLogger(std::shared_ptr<LGLogger> logger, int level)
{
    if (!logger)
        return;
    loggingQueue().async([logger = std::move(logger), level] { hub().addLogger(logger, level); });
}

void LGLog::removeLogger(const std::shared_ptr<LGLogger>& logger)
{
    if (!logger)
        return;
    loggingQueue().async([logger] { hub().removeLogger(logger); });
}

void LGLog::removeAllLoggers()
{
    loggingQueue().async([] { hub().removeAllLoggers(); });
}

std::vector<std::shared_ptr<LGLogger>> LGLog::allLoggers()
{
    std::vector<std::shared_ptr<LGLogger>> result;
    if (isInsideLogging())
        return hub().loggers();
    loggingQueue().sync([&] { result = hub().loggers(); });
    return result;
}

void LGLog::flushLog()
{
    // From inside the logging machinery the flush would wait for itself.
    if (isInsideLogging())
        return;
    loggingQueue().sync([] { hub().flush(); });
}

void LGLog::applicationWillTerminate()
{
    flushLog();
}

LGSerialQueue& LGLog::loggingQueue()
{
    return hub().queue;
}

bool LGLog::isInsideLogging()
{
    return LGSerialQueue::current() != nullptr;
}

void LGLog::writeToConsole(const QString& text)
{
    writeStraightToConsole(LGLogMessage(text, 0, 0, 0, nullptr, nullptr, 0));
}

} // namespace qy
