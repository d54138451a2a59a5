#pragma once

#include "platform/result.h"

#include <QByteArray>
#include <QString>

namespace qy::platform {

// Replaces the file at path with data as one step: the data is written and
// flushed under a hidden name beside it, then renamed over it, so a reader
// sees the old file or the new one, never a part. The new file keeps the
// old one's permissions. The path goes to the system with its own bytes.
Status writeFileAtomically(const QString& path, const QByteArray& data);

// Makes the file at path with data as one step, unless a file is there: the
// data is written and flushed under a hidden name beside it, then linked to
// path, which fails when anything is there: another file there first holds
// (this one is dropped). On a file system without hard links the file is made
// with O_EXCL and written in place.
enum class FileCreation { Made, AlreadyThere };
Result<FileCreation> createFileExclusively(const QString& path, const QByteArray& data);

} // namespace qy::platform
