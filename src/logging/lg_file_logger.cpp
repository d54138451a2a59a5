#include "logging/lg_file_logger.h"

#include "logging/lg_log.h"
#include "logging/lg_log_file_formatter_default.h"
#include "logging/lg_log_file_manager_default.h"
#include "logging/lg_log_message.h"
#include "logging/log_format.h"
#include "platform/dispatch.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy {

LGFileLogger::LGFileLogger(std::shared_ptr<LGLogFileManager> manager)
    : LGAbstractLogger(QStringLiteral("quillory.log.fileLogger"), std::make_shared<LGLogFileFormatterDefault>())
    , m_manager(manager ? std::move(manager) : std::make_shared<LGLogFileManagerDefault>())
{
}

LGFileLogger::~LGFileLogger()
{
    writeBufferedOutput();
    if (m_fd >= 0) {
        ::fsync(m_fd);
        ::close(m_fd);
    }
}

std::uint64_t LGFileLogger::maximumFileSize()
{
    std::uint64_t value = 0;
    runOnLoggerQueueAndWait([&] { value = m_maximumFileSize; });
    return value;
}

void LGFileLogger::setMaximumFileSize(std::uint64_t bytes)
{
    runOnLoggerQueue([this, bytes] {
        m_maximumFileSize = bytes;
        maybeRollLogFileDueToSize();
    });
}

double LGFileLogger::rollingFrequency()
{
    double value = 0;
    runOnLoggerQueueAndWait([&] { value = m_rollingFrequency; });
    return value;
}

void LGFileLogger::setRollingFrequency(double seconds)
{
    runOnLoggerQueue([this, seconds] {
        m_rollingFrequency = seconds;
        maybeRollLogFileDueToAge();
    });
}

void LGFileLogger::rollLogFile(std::function<void()> completion)
{
    runOnLoggerQueue([this, completion = std::move(completion)] {
        rollLogFileNow();
        if (!completion)
            return;
        if (QCoreApplication::instance())
            platform::onMain(completion);
        else
            completion();
    });
}

void LGFileLogger::willRemoveLogger()
{
    rollLogFileNow();
}

void LGFileLogger::logMessage(const LGLogMessage& message)
{
    std::optional<QString> text = message.logMsg();
    if (currentFormatter())
        text = currentFormatter()->formatLogMessage(message);
    if (!text)
        return;
    QByteArray line = text->toUtf8();
    if (!line.endsWith('\n'))
        line.append('\n');
    if (m_fd < 0 && !openCurrentLogFile())
        return;
    m_buffer += line;
    if (m_buffer.size() >= BufferLimit)
        writeBufferedOutput();
    maybeRollLogFileDueToSize();
}

void LGFileLogger::writeBufferedOutput()
{
    if (m_buffer.isEmpty())
        return;
    // Lines go to the file now under the log file's name, not to one the
    // user deleted or moved away.
    if (m_fd >= 0 && currentFileWasMovedOrDeleted())
        closeLogFile(false);
    if (m_fd < 0 && !openCurrentLogFile()) {
        m_buffer.clear();
        return;
    }
    writeLine(m_buffer);
    m_buffer.clear();
}

void LGFileLogger::flush()
{
    writeBufferedOutput();
}

bool LGFileLogger::isDue(const LGLogFileInfo& info) const
{
    if (info.isArchived())
        return false;
    return (m_maximumFileSize > 0 && info.fileSize() >= m_maximumFileSize)
        || (m_rollingFrequency > 0 && info.age() >= m_rollingFrequency);
}

bool LGFileLogger::chooseCurrentLogFile()
{
    const std::vector<LGLogFileInfo> infos = m_manager->sortedLogFileInfos();
    if (!infos.empty()) {
        LGLogFileInfo newest = infos.front();
        if (!m_doNotReuseLogFiles) {
            m_currentInfo = newest;
            return true;
        }
        if (isDue(newest)) {
            newest.setIsArchived(true);
            m_manager->didArchiveLogFile(newest.filePath());
        }
    }
    const QString path = m_manager->createNewLogFile();
    if (path.isEmpty())
        return false;
    m_currentInfo.emplace(path);
    return true;
}

bool LGFileLogger::openCurrentLogFile()
{
    if (!m_currentInfo && !chooseCurrentLogFile())
        return false;
    const int fd = ::open(QFile::encodeName(m_currentInfo->filePath()).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            ::close(fd);
        // Gone since it was chosen: the next message chooses again.
        m_currentInfo.reset();
        return false;
    }
    m_fd = fd;
    m_device = st.st_dev;
    m_inode = st.st_ino;
    m_position = m_positionAtOpen = std::uint64_t(st.st_size);
    m_openedAt = LGSerialQueue::Clock::now();
    scheduleTimerToRollLogFileDueToAge();
    return true;
}

bool LGFileLogger::currentFileWasMovedOrDeleted() const
{
    struct stat st {};
    return ::stat(QFile::encodeName(m_currentInfo->filePath()).constData(), &st) != 0 || st.st_dev != m_device
        || st.st_ino != m_inode;
}

void LGFileLogger::writeLine(const QByteArray& line)
{
    const char* data = line.constData();
    size_t left = size_t(line.size());
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            reportWriteError(QString::fromLocal8Bit(strerror(written < 0 ? errno : EIO)));
            // Reopened by the next message, which then starts on a fresh line.
            closeLogFile(false);
            return;
        }
        data += written;
        left -= size_t(written);
        m_position += std::uint64_t(written);
    }
}

void LGFileLogger::reportWriteError(const QString& error)
{
    static std::atomic<int> reported { 0 };
    const int count = ++reported;
    if (count > 10)
        return;
    LGLog::writeToConsole(logFormat("LGFileLogger.logMessage: %@", error));
    if (count == 10)
        LGLog::writeToConsole(
            QStringLiteral("LGFileLogger.logMessage: Too many exceptions -- will not log any more of them."));
}

void LGFileLogger::rollLogFileNow()
{
    writeBufferedOutput();
    closeLogFile(true);
}

void LGFileLogger::closeLogFile(bool archive)
{
    if (m_fd < 0)
        return;
    const bool stillInPlace = archive && !currentFileWasMovedOrDeleted();
    ::fsync(m_fd);
    ::close(m_fd);
    m_fd = -1;
    if (stillInPlace) {
        m_currentInfo->setIsArchived(true);
        m_manager->didRollAndArchiveLogFile(m_currentInfo->filePath());
    }
    m_currentInfo.reset();
    cancelAgeTimer();
}

void LGFileLogger::maybeRollLogFileDueToSize()
{
    if (m_fd >= 0 && m_maximumFileSize > 0
        && m_position + std::uint64_t(m_buffer.size()) - m_positionAtOpen >= m_maximumFileSize)
        rollLogFileNow();
}

void LGFileLogger::maybeRollLogFileDueToAge()
{
    if (m_fd < 0)
        return;
    const auto age = std::chrono::duration<double>(LGSerialQueue::Clock::now() - m_openedAt).count();
    if (m_rollingFrequency > 0 && age >= m_rollingFrequency)
        rollLogFileNow();
    else
        scheduleTimerToRollLogFileDueToAge();
}

void LGFileLogger::scheduleTimerToRollLogFileDueToAge()
{
    cancelAgeTimer();
    if (m_fd < 0 || m_rollingFrequency <= 0)
        return;
    const auto due = m_openedAt
        + std::chrono::duration_cast<LGSerialQueue::Clock::duration>(std::chrono::duration<double>(m_rollingFrequency));
    m_ageTimer = loggerQueue()->asyncAt(due, [weak = weak_from_this(), this] {
        if (auto self = weak.lock()) {
            m_ageTimer = 0;
            maybeRollLogFileDueToAge();
        }
    });
}

void LGFileLogger::cancelAgeTimer()
{
    if (m_ageTimer)
        loggerQueue()->cancelTimer(m_ageTimer);
    m_ageTimer = 0;
}

} // namespace qy
