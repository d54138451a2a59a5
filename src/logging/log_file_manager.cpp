/*
 * Guards the file name with a mutex, so that a reader gets a whole copy even while another thread
 * replaces it.
 */
#include "logging/log_file_manager.h"

namespace qy {

LogFileManager::LogFileManager(QString logsDirectory, QString filename)
    : LGLogFileManagerDefault(std::move(logsDirectory))
    , m_filename(std::move(filename))
{
}

QString LogFileManager::filename() const
{
    std::lock_guard lock(m_mutex);
    return m_filename;
}

void LogFileManager::setFilename(QString filename)
{
    std::lock_guard lock(m_mutex);
    m_filename = std::move(filename);
}

} // namespace qy
