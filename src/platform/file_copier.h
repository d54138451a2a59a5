#pragma once

#include "platform/result.h"

#include <QString>

#include <functional>

struct stat;

namespace qy::platform {

// Progress of a copy: bytes of the files finished so far, bytes copied of the
// file in progress, and files finished.
struct CopyProgress {
    qint64 finishedBytes = 0;
    qint64 currentFileBytes = 0;
    qint64 finishedFiles = 0;
    qint64 totalBytes() const { return finishedBytes + currentFileBytes; }
};

// Copies one file, symbolic link or folder tree to a destination that must not
// exist yet. Symbolic links are copied as links, never followed; modes, owners,
// times and extended attributes are kept where the target allows (failures
// there are not fatal). The progress callback runs after every chunk and every
// finished file; returning false cancels. A cancelled or failed copy removes
// everything it created.
class FileCopier {
public:
    using ProgressCallback = std::function<bool(const CopyProgress&)>;

    explicit FileCopier(ProgressCallback progress = {});

    Status copy(const QString& from, const QString& to);
    bool wasCancelled() const { return m_cancelled; }
    const CopyProgress& progress() const { return m_progress; }
    // The system error number of the failure, 0 when the copy succeeded or was cancelled.
    int errorNumber() const { return m_errorNumber; }

private:
    // An entry's whole source and destination paths, for messages: a failure
    // names the side that failed.
    struct Paths {
        QByteArray from;
        QByteArray to;
    };
    Status copyEntry(int fromParent, const QByteArray& fromName, int toParent, const QByteArray& toName,
                     const Paths& paths);
    Status copyFile(int fromParent, const QByteArray& fromName, int toParent, const QByteArray& toName,
                    const struct stat& st, const Paths& paths);
    Status copyFolder(int fromParent, const QByteArray& fromName, int toParent, const QByteArray& toName,
                      const struct stat& st, const Paths& paths);
    Status copyLink(int fromParent, const QByteArray& fromName, int toParent, const QByteArray& toName,
                    const struct stat& st, const Paths& paths);
    bool report();
    Status errorStatus(const QByteArray& path, int error);
    void noteCreated(int toParent);

    ProgressCallback m_callback;
    CopyProgress m_progress;
    bool m_cancelled = false;
    int m_errorNumber = 0;
    int m_rootParent = -1;
    bool m_rootCreated = false;
};

} // namespace qy::platform
