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

} // namespace qy::platform
