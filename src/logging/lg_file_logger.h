#pragma once

#include "logging/lg_abstract_logger.h"
#include "logging/lg_log_file_info.h"
#include "logging/lg_serial_queue.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace qy {

class LGLogFileManager;

// Appends each message as one line to the current log file of its manager
// (the lines of a burst of asynchronous messages are written together when it
// ends; a synchronous message is written before its caller goes on),
// and rolls that file (closes it, marks it archived) when it has grown by
// maximumFileSize or has been open for rollingFrequency seconds, or when it is
// deleted or renamed on disk. The next message chooses a file again: the
// newest log file, or a new one. Limits count from the moment the logger
// opened the file, so a file that is reused after a roll is not rolled again
// at once.
class LGFileLogger : public LGAbstractLogger {
public:
    static constexpr std::uint64_t DefaultMaximumFileSize = 1024 * 1024;
    static constexpr double DefaultRollingFrequency = 86400.0;
    // Lines of a burst are gathered up to this size, then written at once.
    static constexpr qsizetype BufferLimit = 64 * 1024;

    // A null manager means an LGLogFileManagerDefault over its default folder.
    explicit LGFileLogger(std::shared_ptr<LGLogFileManager> manager = nullptr);
    ~LGFileLogger() override;

    // 0 turns the size limit off.
    std::uint64_t maximumFileSize();
    void setMaximumFileSize(std::uint64_t bytes);
    // 0 or less turns the age limit off.
    double rollingFrequency();
    void setRollingFrequency(double seconds);
    // Set before the logger is added to the hub.
    bool doNotReuseLogFiles() const { return m_doNotReuseLogFiles; }
    void setDoNotReuseLogFiles(bool doNotReuse) { m_doNotReuseLogFiles = doNotReuse; }

    // Rolls the current file; the completion, if any, runs on the main thread.
    void rollLogFile(std::function<void()> completion = {});

    const std::shared_ptr<LGLogFileManager>& logFileManager() const { return m_manager; }

    void logMessage(const LGLogMessage& message) override;
    void writeBufferedOutput() override;
    void flush() override;
    void willRemoveLogger() override;

private:
    bool chooseCurrentLogFile();
    bool openCurrentLogFile();
    bool currentFileWasMovedOrDeleted() const;
    void writeLine(const QByteArray& line);
    void rollLogFileNow();
    // Archives the file only when asked and when it is still in place.
    void closeLogFile(bool archive);
    void maybeRollLogFileDueToSize();
    void maybeRollLogFileDueToAge();
    void scheduleTimerToRollLogFileDueToAge();
    void cancelAgeTimer();
    bool isDue(const LGLogFileInfo& info) const;
    static void reportWriteError(const QString& error);

    const std::shared_ptr<LGLogFileManager> m_manager;
    std::atomic<bool> m_doNotReuseLogFiles { false };
    // Everything below is used on the logger's queue only.
    std::uint64_t m_maximumFileSize = DefaultMaximumFileSize;
    double m_rollingFrequency = DefaultRollingFrequency;
    std::optional<LGLogFileInfo> m_currentInfo;
    QByteArray m_buffer;
    int m_fd = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    std::uint64_t m_position = 0;
    std::uint64_t m_positionAtOpen = 0;
    LGSerialQueue::Clock::time_point m_openedAt;
    LGSerialQueue::TimerId m_ageTimer = 0;
};

} // namespace qy
