/*
 * Gives a logger its own serial queue and routes work to it from other threads. Such work normally
 * passes through the hub's logging queue and then the logger's, which places it behind messages
 * the hub has already accepted. The formatter is guarded by this routing instead of a lock.
 */
#include "logging/lg_abstract_logger.h"

#include "logging/lg_log.h"
#include "logging/lg_log_formatter.h"
#include "logging/lg_serial_queue.h"

namespace qy {

LGAbstractLogger::LGAbstractLogger(QString name, std::shared_ptr<LGLogFormatter> formatter)
    : m_name(std::move(name))
    , m_queue(std::make_shared<LGSerialQueue>(m_name.toStdString()))
    , m_formatter(std::move(formatter))
{
    // The logger is still under construction here, so the formatter must not ask it for a shared
    // pointer or expect the subclass's overrides.
    if (m_formatter)
        m_formatter->didAddToLogger(*this);
}

LGAbstractLogger::~LGAbstractLogger() = default;

std::shared_ptr<LGLogFormatter> LGAbstractLogger::logFormatter()
{
    std::shared_ptr<LGLogFormatter> formatter;
    // Capturing the local by reference works because the call waits for the block.
    runOnLoggerQueueAndWait([&] { formatter = m_formatter; });
    return formatter;
}

void LGAbstractLogger::setLogFormatter(std::shared_ptr<LGLogFormatter> formatter)
{
    std::weak_ptr<LGAbstractLogger> weak = weak_from_this();
    // Captures a bare this, so it may run only while a locked weak pointer holds the logger.
    auto change = [this, weak, formatter = std::move(formatter)] {
        if (formatter == m_formatter)
            return;
        if (m_formatter)
            m_formatter->willRemoveFromLogger(*this);
        m_formatter = formatter;
        if (m_formatter)
            m_formatter->didAddToLogger(*this);
    };
    // Always behind the messages already queued, even on the logger's queue.
    LGLog::loggingQueue().async([weak, queue = m_queue, change = std::move(change)] {
        queue->async([weak, change] {
            if (auto self = weak.lock())
                change();
        });
    });
}

bool LGAbstractLogger::isOnGlobalLoggingQueue() const
{
    return LGLog::loggingQueue().isCurrent();
}

bool LGAbstractLogger::isOnInternalLoggerQueue() const
{
    return m_queue->isCurrent();
}

void LGAbstractLogger::runOnLoggerQueue(std::function<void()> fn)
{
    // Runs at once, ahead of blocks still waiting in this queue.
    if (isOnInternalLoggerQueue()) {
        fn();
        return;
    }
    auto hop = [weak = weak_from_this(), queue = m_queue, fn = std::move(fn)] {
        queue->async([weak, fn] {
            // Holding self keeps the logger alive until fn returns, which lets callers capture a
            // bare this.
            if (auto self = weak.lock())
                fn();
        });
    };
    if (LGLog::isInsideLogging())
        hop();
    else
        LGLog::loggingQueue().async(std::move(hop));
}

void LGAbstractLogger::runOnLoggerQueueAndWait(const std::function<void()>& fn)
{
    if (isOnInternalLoggerQueue()) {
        fn();
        return;
    }
    if (LGLog::isInsideLogging())
        m_queue->sync(fn);
    else
        LGLog::loggingQueue().sync([&] { m_queue->sync(fn); });
}

} // namespace qy
