#pragma once

#include "platform/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qy::platform {

// What a bookmark written by macOS (NSURL bookmark data, magic "book") says
// of its target: the path components and the volume that held it. Final Cut
// Pro keeps a library's media and cache locations this way.
//
// The data is little-endian: a header ("book", total size, version, header
// size), then a data area whose first word is the offset of the first table
// of contents. A table lists keys with the offsets of their records; a record
// is a length, a type and the value. Every offset, length and type is checked:
// damaged data gives an error, never a read outside the data or a loop.
struct MacBookmark {
    QStringList pathComponents; // 0x1004: the target's path from the root, one name each
    QString volumePath; // 0x2002: where the volume was mounted ("/", "/Volumes/Media")
    QString volumeUrl; // 0x2005: the same as a URL ("file:///Volumes/Media/")
    QString volumeName; // 0x2010
    QString volumeUuid; // 0x2011: as macOS names the volume

    static Result<MacBookmark> fromData(const QByteArray& data);

    // The target's absolute path on the Mac.
    QString path() const;
    // The target's path below its volume's mount point, beginning with "/"
    // ("/" for the volume itself): below the volume path when the bookmark has
    // one (else its URL's), else below "/Volumes/<name>" when the path begins
    // so, else the whole path (the start-up volume).
    QString pathBelowVolume() const;
    // The volume's name, else the <name> of a path in "/Volumes/<name>/...".
    QString volumeNameOrFromPath() const;
};

} // namespace qy::platform
