#pragma once

#include <QString>

namespace qy::platform {

// The place a path names on disk, as the catalogue keeps it: one path per
// file whatever path reached it. Every link is resolved, and on a file system
// mounted at several places (a bind mount, a disk mounted twice) the path
// goes through its primary mount (MountTable::primaryEntry) when that shows
// the same file. Of a path still to be made (a copy's destination), the
// deepest part that exists is resolved and the rest kept as given; a link
// on the way whose target is missing (on a disk not mounted) is followed
// all the same. A
// relative or empty path comes back as given. Reads the disk; any thread.
QString realPath(const QString& path);

// Where the link at linkPath points, as written (whether its target is
// there or not), made absolute from the link's folder and cleaned; empty
// when linkPath is no link. Reads the link only; any thread.
QString linkTarget(const QString& linkPath);

} // namespace qy::platform
