/*
 * Provides a logger that records messages and can be blocked in the middle of one, and a guard
 * that puts the global logging state back after a test. A test closes the logger, logs, waits
 * until a message has started, and opens it again to let the queue run on.
 */
#pragma once

#include "logging/lg_abstract_logger.h"
#include "logging/lg_log.h"
#include "logging/lg_log_message.h"
#include "logging/log.h"

#include <QStringList>

#include <condition_variable>
#include <mutex>

namespace qy::test {

// A logger that keeps what it receives; while closed, it holds the message it
// is writing until opened.
class RecordingLogger : public LGAbstractLogger {
public:
    RecordingLogger()
        : LGAbstractLogger(QStringLiteral("test.recording"))
    {
    }

    void logMessage(const LGLogMessage& message) override
    {
        std::unique_lock lock(m_mutex);
        // Counted before the wait, so that waitUntilStarted can return while the message is still
        // held. The wait releases the mutex, which lets setOpen and texts run meanwhile.
        ++m_started;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
        m_texts.append(message.logMsg());
        m_flags.append(message.logFlag());
    }

    QStringList texts() const
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }
    QList<int> flags() const
    {
        std::lock_guard lock(m_mutex);
        return m_flags;
    }
    void setOpen(bool open)
    {
        std::lock_guard lock(m_mutex);
        m_open = open;
        // One condition variable serves both the held writer and waitUntilStarted, so everyone is
        // woken and checks its own condition.
        m_changed.notify_all();
    }
    // The count runs from the logger's construction and is not reset between calls.
    void waitUntilStarted(int count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_started >= count; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
    int m_started = 0;
    QStringList m_texts;
    QList<int> m_flags;
};

// Restores the global level and mode and leaves no logger behind.
class HubState {
public:
    HubState() = default;
    ~HubState()
    {
        LGLog::removeAllLoggers();
        LGLog::flushLog();
        gLogLevel = m_level;
        gLogAsync = m_async;
    }

private:
    // Read when the guard is made, so create it before changing either global.
    int m_level = gLogLevel;
    bool m_async = gLogAsync;
};

} // namespace qy::test
