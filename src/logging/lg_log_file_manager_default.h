#pragma once

#include "logging/lg_log_file_manager.h"

#include <atomic>
#include <memory>

namespace qy {

// The general log file manager: files named "<application> 2024-03-05 14-07.log"
// (creation minute in UTC, then " 2", " 3"... for further files of the same
// minute) in one folder, at most maximumNumberOfLogFiles kept (5 at first).
// Made with std::make_shared: a change of the maximum prunes later, on the
// logging queue.
class LGLogFileManagerDefault : public LGLogFileManager,
                                public std::enable_shared_from_this<LGLogFileManagerDefault> {
public:
    // An empty folder means defaultLogsDirectory().
    explicit LGLogFileManagerDefault(QString logsDirectory = {});

    QString logsDirectory() override;
    QStringList unsortedLogFilePaths() override;
    QStringList unsortedLogFileNames() override;
    std::vector<LGLogFileInfo> unsortedLogFileInfos() override;
    QStringList sortedLogFilePaths() override;
    QStringList sortedLogFileNames() override;
    std::vector<LGLogFileInfo> sortedLogFileInfos() override;
    QString createNewLogFile() override;

    std::uint64_t maximumNumberOfLogFiles() const override { return m_maximumNumberOfLogFiles; }
    void setMaximumNumberOfLogFiles(std::uint64_t count) override;

    // Removes the oldest log files beyond the maximum; the newest file, while
    // not archived, is the one being written and does not count.
    void deleteOldLogFiles();

    virtual bool isLogFile(const QString& fileName) const;
    virtual QString newLogFileName() const;
    virtual QString applicationName() const;

    // $XDG_STATE_HOME/Logs/<process name> (~/.local/state/Logs/<process name>).
    static QString defaultLogsDirectory();
    static QString logFileDateFormat() { return QStringLiteral("yyyy-MM-dd HH-mm"); }

private:
    std::atomic<std::uint64_t> m_maximumNumberOfLogFiles { 5 };
    const QString m_logsDirectory;
};

} // namespace qy
