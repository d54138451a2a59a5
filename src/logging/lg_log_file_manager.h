#pragma once

#include "logging/lg_log_file_info.h"

#include <QStringList>

#include <cstdint>
#include <vector>

namespace qy {

// Decides where a file logger's files are, which files count as log files,
// how a new one is named and made, and how many old ones are kept. Every query
// lists the folder again, so files others add, move or remove are seen.
class LGLogFileManager {
public:
    virtual ~LGLogFileManager() = default;

    virtual QString logsDirectory() = 0;
    virtual QStringList unsortedLogFilePaths() = 0;
    virtual QStringList unsortedLogFileNames() = 0;
    virtual std::vector<LGLogFileInfo> unsortedLogFileInfos() = 0;
    // Newest first.
    virtual QStringList sortedLogFilePaths() = 0;
    virtual QStringList sortedLogFileNames() = 0;
    virtual std::vector<LGLogFileInfo> sortedLogFileInfos() = 0;
    // Makes a new empty log file and returns its path (empty when it cannot).
    virtual QString createNewLogFile() = 0;

    // How many log files are kept; 0 keeps every file.
    virtual std::uint64_t maximumNumberOfLogFiles() const = 0;
    virtual void setMaximumNumberOfLogFiles(std::uint64_t count) = 0;

    virtual void didArchiveLogFile(const QString&) {}
    virtual void didRollAndArchiveLogFile(const QString&) {}
};

} // namespace qy
