#pragma once

#include "platform/file_identity.h"
#include "platform/result.h"

#include <QString>

namespace qy::platform
{

class MountTable;

// The freedesktop.org Trash, version 1.0.
//
// A path on the device of $XDG_DATA_HOME goes to the home trash
// ($XDG_DATA_HOME/Trash); a path on another mount goes to the trash at the
// top of that mount: "$topdir/.Trash/$uid" when "$topdir/.Trash" is a real
// (not linked) folder with the sticky bit, else "$topdir/.Trash-$uid",
// created with mode 0700. Read-only mounts, network file systems and mounts
// whose top folder cannot take a trash have none.

// The trash folder (the one holding "files" and "info") for path, or why
// there is none. With create false nothing is made: the answer is the folder
// that moveToTrash would use, existing or creatable. The mount table is read
// when none is given.
Result<QString> trashDirectoryFor(const QString& path, bool create = false);
Result<QString> trashDirectoryFor(const QString& path, bool create, const MountTable& table);

bool hasUsableTrash(const QString& path);
bool hasUsableTrash(const QString& path, const MountTable& table);

// Moves path into its trash with a ".trashinfo" record and answers its new
// path. A symbolic link is trashed itself, never its target. The move is a
// rename: it never copies to another device, so when the trash is elsewhere
// it fails and the caller may delete instead. A name already in the trash
// gets a unique one ("name 2.ext", "name 3.ext"...).
Result<QString> moveToTrash(const QString& path);

// Moves the entry name of the open folder folderFd into the trash, working
// from the descriptor so that no link above the entry is followed.
// checkedPath is the entry's absolute path, its folders resolved, as the
// caller reached it: it picks the trash and is what ".trashinfo" records.
// The entry must still be the file of identity expected (device and inode
// as checked); when a link or another folder took its name it stays where
// it is and the move fails.
Result<QString> moveToTrashAt(int folderFd, const QString& name, const QString& checkedPath, FileIdentity expected);

// Whether path lies in a trash, by whole components: inside the home trash,
// or inside a ".Trash", ".Trash-<uid>" (or a Mac's ".Trashes") folder at the
// top of a mount.
bool isInTrash(const QString& path);
bool isInTrash(const QString& path, const MountTable& table);

} // namespace qy::platform
