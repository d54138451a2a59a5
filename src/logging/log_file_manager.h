#pragma once

#include "logging/lg_log_file_manager_default.h"

#include <mutex>

namespace qy {

// A log file manager for exactly one file name in one folder: only a file of
// that very name (letter case included) is a log file, and new files get that
// name.
class LogFileManager : public LGLogFileManagerDefault {
public:
    LogFileManager(QString logsDirectory, QString filename);

    QString newLogFileName() const override { return filename(); }
    bool isLogFile(const QString& fileName) const override { return fileName == filename(); }

    QString filename() const;
    void setFilename(QString filename);

private:
    mutable std::mutex m_mutex;
    QString m_filename;
};

} // namespace qy
