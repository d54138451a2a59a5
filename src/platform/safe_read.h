#pragma once

#include "platform/result.h"

#include <QByteArray>
#include <QString>

namespace qy::platform {

// The small files Quillory reads in bundles and at the top of volumes
// (property lists, lock files, markers, export lists) are written by others
// and may be anything: a link leading out of the bundle, a FIFO that blocks a
// reader for ever, a device, a socket, a file of gigabytes. These read them
// safely: the last component is opened without following a link and without
// blocking (O_NOFOLLOW | O_NONBLOCK), the open descriptor is examined, and only
// a regular file no larger than the limit is read. Anything else fails with
// an error that names the path.
Result<QByteArray> readRegularFile(const QString& path, qint64 maxBytes);

// The same check without reading, for files handed to another reader (the
// databases SQLite opens): path names a regular file, not through a link.
Status checkRegularFile(const QString& path);

} // namespace qy::platform
