#pragma once

#include "platform/result.h"

#include <QString>

namespace qy::platform {

// Removes a file, a symbolic link (the link itself) or a folder tree without
// ever following a symbolic link and without entering another mount: a
// folder on another device below the path is left in place and reported.
// Removal goes on after an error; the first error is returned.
struct RemovalReport {
    qint64 removedEntries = 0;
    qint64 failedEntries = 0;
    QString firstError;
    bool ok() const { return failedEntries == 0; }
};

RemovalReport removeTree(const QString& path);

} // namespace qy::platform
