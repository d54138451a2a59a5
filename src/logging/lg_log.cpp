#include "logging/lg_log.h"

#include "logging/lg_log_message.h"
#include "logging/lg_logger.h"
#include "logging/lg_serial_queue.h"
#include "logging/lg_tty_logger.h"
#include "logging/log.h"

#include <algorithm>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <semaphore>
#include <thread>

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
    Hub()
        : queue("quillory.log")
        , processors(std::max(1u, std::thread::hardware_concurrency()))
    {
        std::atexit(&Hub::atExit);
    }

    void addLogger(std::shared_ptr<LGLogger> logger, int level);
    void removeLogger(const std::shared_ptr<LGLogger>& logger);
    void removeAllLoggers();
    std::vector<std::shared_ptr<LGLogger>> loggers();
    void log(const LGLogMessage& message);
    void flush();

    LGSerialQueue queue;
    std::counting_semaphore<LGLog::MaxPendingMessages> pending { LGLog::MaxPendingMessages };
    std::atomic<bool> stopped { false };

private:
    static void atExit();
    std::vector<LoggerNode> nodesCopy();

    const unsigned processors;
    // Changed only on the logging queue; the mutex lets the logging machinery
    // list the loggers without waiting for the queue.
    std::mutex nodesMutex;
    std::vector<LoggerNode> nodes;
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

std::vector<LoggerNode> Hub::nodesCopy()
{
    std::lock_guard lock(nodesMutex);
    return nodes;
}

void Hub::addLogger(std::shared_ptr<LGLogger> logger, int level)
{
    std::shared_ptr<LGSerialQueue> loggerQueue = logger->loggerQueue();
    if (!loggerQueue)
        loggerQueue = std::make_shared<LGSerialQueue>(logger->loggerName().toStdString());
    {
        std::lock_guard lock(nodesMutex);
        nodes.push_back({ logger, loggerQueue, level });
    }
    loggerQueue->async([logger] { logger->didAddLogger(); });
}

void Hub::removeLogger(const std::shared_ptr<LGLogger>& logger)
{
    LoggerNode removed;
    {
        std::lock_guard lock(nodesMutex);
        const auto node = std::find_if(nodes.begin(), nodes.end(),
                                       [&](const LoggerNode& n) { return n.logger == logger; });
        if (node == nodes.end())
            return;
        removed = *node;
        nodes.erase(node);
    }
    removed.queue->async([logger = removed.logger] { logger->willRemoveLogger(); });
}

void Hub::removeAllLoggers()
{
    std::vector<LoggerNode> removed;
    {
        std::lock_guard lock(nodesMutex);
        removed.swap(nodes);
    }
    for (const LoggerNode& node : removed)
        node.queue->async([logger = node.logger] { logger->willRemoveLogger(); });
}

std::vector<std::shared_ptr<LGLogger>> Hub::loggers()
{
    std::vector<std::shared_ptr<LGLogger>> result;
    for (const LoggerNode& node : nodesCopy())
        result.push_back(node.logger);
    return result;
}

void Hub::log(const LGLogMessage& message)
{
    std::vector<LoggerNode> chosen = nodesCopy();
    std::erase_if(chosen, [&](const LoggerNode& node) { return !(node.level & message.logFlag()); });
    if (processors < 2) {
        for (const LoggerNode& node : chosen)
            node.queue->sync([&] { node.logger->logMessage(message); });
    } else {
        // Shared, so the last count_down never touches a latch already gone.
        auto written = std::make_shared<std::latch>(std::ptrdiff_t(chosen.size()));
        for (const LoggerNode& node : chosen) {
            node.queue->async([&message, written, logger = node.logger.get()] {
                try {
                    logger->logMessage(message);
                } catch (...) {
                }
                written->count_down();
            });
        }
        written->wait();
    }
    pending.release();
}

void Hub::flush()
{
    const std::vector<LoggerNode> all = nodesCopy();
    auto flushed = std::make_shared<std::latch>(std::ptrdiff_t(all.size()));
    for (const LoggerNode& node : all) {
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

void LGLog::queueLogMessage(std::shared_ptr<const LGLogMessage> message, bool asynchronously)
{
    Hub& h = hub();
    if (h.stopped || isInsideLogging()) {
        writeStraightToConsole(*message);
        return;
    }
    h.pending.acquire();
    auto block = [message] { hub().log(*message); };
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
