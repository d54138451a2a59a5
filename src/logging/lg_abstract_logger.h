#pragma once

#include "logging/lg_logger.h"

#include <functional>

namespace qy {

// Base of the loggers: its own serial queue, named after the logger, and a
// formatter that is read and changed only on that queue. Loggers are made with
// std::make_shared: blocks queued for later hold them weakly.
class LGAbstractLogger : public LGLogger, public std::enable_shared_from_this<LGAbstractLogger> {
public:
    explicit LGAbstractLogger(QString name, std::shared_ptr<LGLogFormatter> formatter = nullptr);
    ~LGAbstractLogger() override;

    void logMessage(const LGLogMessage&) override {}
    std::shared_ptr<LGLogFormatter> logFormatter() override;
    void setLogFormatter(std::shared_ptr<LGLogFormatter> formatter) override;
    std::shared_ptr<LGSerialQueue> loggerQueue() override { return m_queue; }
    QString loggerName() const override { return m_name; }

    bool isOnGlobalLoggingQueue() const;
    bool isOnInternalLoggerQueue() const;

protected:
    // The formatter, for code running on the logger's queue.
    const std::shared_ptr<LGLogFormatter>& currentFormatter() const { return m_formatter; }

    // Runs fn on the logger's queue after what the hub has already queued
    // (through the logging queue first), or at once when already on the
    // logger's queue. fn does not run once the logger is gone.
    void runOnLoggerQueue(std::function<void()> fn);
    // The same, waiting for fn to have run. From another queue of the logging
    // machinery the hop through the logging queue is skipped (the logging queue
    // may be waiting for that queue).
    void runOnLoggerQueueAndWait(const std::function<void()>& fn);

private:
    QString m_name;
    std::shared_ptr<LGSerialQueue> m_queue;
    std::shared_ptr<LGLogFormatter> m_formatter;
};

} // namespace qy
