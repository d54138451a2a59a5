/*
 * Names, creates, lists and prunes the log files of one folder. Listings build on each other:
 * names are filtered by isLogFile(), turned into paths, then into infos, and sorted by the
 * creation date the file system reports, not the one in the name. createNewLogFile() prunes after
 * each file it makes, and a changed maximum prunes later on the logging queue. newLogFileName()
 * and isLogFile() must agree on the name pattern, or new files would be neither listed nor pruned.
 */
#include "logging/lg_log_file_manager_default.h"

#include "logging/lg_log.h"
#include "logging/lg_serial_queue.h"
#include "logging/log_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace qy {

LGLogFileManagerDefault::LGLogFileManagerDefault(QString logsDirectory)
    : m_logsDirectory(logsDirectory.isEmpty() ? defaultLogsDirectory() : std::move(logsDirectory))
{
}

QString LGLogFileManagerDefault::defaultLogsDirectory()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty()) {
        const QString home = QDir::homePath();
        // With no usable home (an empty path or "/") the logs go below the temporary folder.
        state = home.isEmpty() || home == QDir::rootPath() ? QDir::tempPath() : home + QStringLiteral("/.local/state");
    }
    return state + QStringLiteral("/Logs/") + QString::fromLocal8Bit(program_invocation_short_name);
}

QString LGLogFileManagerDefault::logsDirectory()
{
    // A failure is only reported and the path is returned all the same; a folder that is still
    // missing then lists as empty, and createNewLogFile() fails at open().
    if (!QFileInfo::exists(m_logsDirectory) && !QDir().mkpath(m_logsDirectory))
        LGLog::writeToConsole(logFormat("LGFileLogManagerDefault: Error creating logsDirectory: %@",
                                        QStringLiteral("cannot create %1").arg(m_logsDirectory)));
    return m_logsDirectory;
}

QStringList LGLogFileManagerDefault::unsortedLogFileNames()
{
    const QStringList entries = QDir(logsDirectory())
                                    .entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                               QDir::Unsorted);
    QStringList names;
    for (const QString& name : entries) {
        if (isLogFile(name))
            names.append(name);
    }
    return names;
}

QStringList LGLogFileManagerDefault::unsortedLogFilePaths()
{
    const QDir folder(logsDirectory());
    QStringList paths;
    for (const QString& name : unsortedLogFileNames())
        paths.append(folder.filePath(name));
    return paths;
}

std::vector<LGLogFileInfo> LGLogFileManagerDefault::unsortedLogFileInfos()
{
    std::vector<LGLogFileInfo> infos;
    for (const QString& path : unsortedLogFilePaths())
        infos.emplace_back(path);
    return infos;
}

std::vector<LGLogFileInfo> LGLogFileManagerDefault::sortedLogFileInfos()
{
    std::vector<LGLogFileInfo> infos = unsortedLogFileInfos();
    // Files with equal creation times keep the order in which the folder listed them.
    std::stable_sort(infos.begin(), infos.end(), &LGLogFileInfo::reverseCompareByCreationDate);
    return infos;
}

QStringList LGLogFileManagerDefault::sortedLogFilePaths()
{
    QStringList paths;
    for (const LGLogFileInfo& info : sortedLogFileInfos())
        paths.append(info.filePath());
    return paths;
}

QStringList LGLogFileManagerDefault::sortedLogFileNames()
{
    QStringList names;
    for (const LGLogFileInfo& info : sortedLogFileInfos())
        names.append(info.fileName());
    return names;
}

bool LGLogFileManagerDefault::isLogFile(const QString& fileName) const
{
    const QString app = applicationName();
    const QString extension = QStringLiteral(".log");
    if (!fileName.startsWith(app) || !fileName.endsWith(extension))
        return false;
    const QString middle = fileName.mid(app.size(), fileName.size() - app.size() - extension.size());
    // The shortest middle is a blank, a 10-character date, a blank and a 5-character time: "
    // 2024-03-05 14-07" has 17. Its leading blank makes the first piece empty, so date and time
    // are pieces 1 and 2, and a counter such as " 2" adds a fourth.
    if (middle.size() < 17)
        return false;
    const QStringList pieces = middle.split(QLatin1Char(' '));
    if (pieces.size() != 3 && pieces.size() != 4)
        return false;
    return QDateTime::fromString(pieces[1] + QLatin1Char(' ') + pieces[2], logFileDateFormat()).isValid();
}

QString LGLogFileManagerDefault::newLogFileName() const
{
    // UTC keeps the names in step with time when the local clock shifts for summer time.
    return applicationName() + QLatin1Char(' ')
        + QDateTime::currentDateTimeUtc().toString(logFileDateFormat()) + QStringLiteral(".log");
}

QString LGLogFileManagerDefault::applicationName() const
{
    // Never deleted, so the name can still be used while static objects are destroyed at exit.
    static const auto* name = new QString(QString::fromLocal8Bit(program_invocation_short_name));
    return *name;
}

QString LGLogFileManagerDefault::createNewLogFile()
{
    const QString name = newLogFileName();
    const QFileInfo parts(name);
    const QString suffix = parts.suffix();
    // The counter goes before the extension: the second try for "app 2024-03-05 14-07.log" is "app
    // 2024-03-05 14-07 2.log".
    const QString base = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
    const QDir folder(logsDirectory());
    for (unsigned long attempt = 1;; ++attempt) {
        QString candidate = name;
        if (attempt > 1) {
            candidate = base + QStringLiteral(" %1").arg(attempt);
            if (!suffix.isEmpty())
                candidate += QLatin1Char('.') + suffix;
        }
        const QString path = folder.filePath(candidate);
        // O_EXCL: a file made by someone else meanwhile is never taken over.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            // A mark left behind by an earlier file of that name does not apply.
            QFile::remove(LGLogFileInfo::sideFilePath(path, QString::fromLatin1(LGLogFileInfo::ArchivedAttributeName)));
            // Comes after the old mark is removed: a new file that still looked archived would
            // count towards the maximum.
            deleteOldLogFiles();
            return path;
        }
        // Only a name already in use leads to another try. Any other error, or the 10000th name in
        // use, gives up with an empty path.
        if (errno != EEXIST || attempt >= 10000) {
            LGLog::writeToConsole(logFormat("LGLogFileManagerDefault: Error creating log file (%@): %s", path,
                                            strerror(errno)));
            return {};
        }
    }
}

void LGLogFileManagerDefault::deleteOldLogFiles()
{
    const std::uint64_t maximum = m_maximumNumberOfLogFiles;
    if (maximum == 0)
        return;
    std::vector<LGLogFileInfo> infos = sortedLogFileInfos();
    auto counted = infos.begin();
    // With a maximum of 5 and 7 files, an unarchived newest file leaves 6 counted and 1 is
    // removed; an archived newest file makes it 7 and 2.
    if (!infos.empty() && !infos.front().isArchived())
        ++counted;
    // This test also guards the iterator step below: past it, maximum is smaller than the number
    // of counted files, so the step stays inside the vector.
    if (std::uint64_t(infos.end() - counted) <= maximum)
        return;
    for (auto old = counted + std::ptrdiff_t(maximum); old != infos.end(); ++old) {
        QFile::remove(old->filePath());
        QFile::remove(LGLogFileInfo::sideFilePath(old->filePath(), QString::fromLatin1(LGLogFileInfo::ArchivedAttributeName)));
    }
}

void LGLogFileManagerDefault::setMaximumNumberOfLogFiles(std::uint64_t count)
{
    if (m_maximumNumberOfLogFiles.exchange(count) == count)
        return;
    // The weak pointer lets the manager be destroyed while the block waits; the block then does
    // nothing.
    LGLog::loggingQueue().async([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->deleteOldLogFiles();
    });
}

} // namespace qy
