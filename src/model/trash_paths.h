#pragma once

#include <QString>

namespace qy {

// Whether a path lies in one of the user's Trash folders (freedesktop Trash
// specification): the home Trash, or the volume's "$topdir/.Trash/$uid" and
// "$topdir/.Trash-$uid". Whole path components are compared.
class TrashPaths {
public:
    static bool contains(const QString& path, const QString& volumeMountPoint);
    static QString homeTrash();
};

} // namespace qy
