#pragma once

#include <QString>

#include <memory>

namespace qy {

class LGLogFormatter;
class LGLogMessage;
class LGSerialQueue;

// A destination of log messages. The hub calls every operation on the
// logger's queue (its own one, or one the hub makes for it), so a logger
// needs no lock for the state those operations touch.
class LGLogger {
public:
    virtual ~LGLogger() = default;

    virtual void logMessage(const LGLogMessage& message) = 0;
    virtual std::shared_ptr<LGLogFormatter> logFormatter() = 0;
    virtual void setLogFormatter(std::shared_ptr<LGLogFormatter> formatter) = 0;

    virtual void didAddLogger() {}
    virtual void willRemoveLogger() {}
    virtual void flush() {}
    // Writes what logMessage() has gathered: the hub calls it when no further
    // message is waiting and after every synchronous message.
    virtual void writeBufferedOutput() {}
    // The queue the hub must call the logger on; null lets the hub make one.
    virtual std::shared_ptr<LGSerialQueue> loggerQueue() { return nullptr; }
    virtual QString loggerName() const { return {}; }
};

} // namespace qy
