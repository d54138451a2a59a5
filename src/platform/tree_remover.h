#pragma once

#include "platform/file_identity.h"
#include "platform/result.h"

#include <QString>

#include <atomic>
#include <optional>

namespace qy::platform {

// Removes a file, a symbolic link (the link itself) or a folder tree without
// ever following a symbolic link and without entering another mount: a
// folder on another device below the path is left in place and reported.
// Every folder is entered through the descriptor of its parent, and one
// that turns out to be another folder than the one examined (swapped in
// meanwhile) is left alone and reported. Removal goes on after an error; the
// first error is returned.
struct RemovalReport {
    qint64 removedEntries = 0;
    qint64 failedEntries = 0;
    QString firstError;
    bool stopped = false; // asked to stop before the end: part of the tree is left
    bool ok() const { return failedEntries == 0; }
};

RemovalReport removeTree(const QString& path);

// Why removeTree(path) could not remove the whole tree as this process, as
// "<path>: <reason>" of the first entry that would stay: a folder it may not
// change (no write permission, a read-only disk, the immutable or
// append-only flag), an entry with such a flag, another's entry in a folder
// with the sticky bit, another disk mounted inside. Empty when nothing
// speaks against it. Reads the whole tree.
QString removalRefusal(const QString& path);

// Removes the entry name of the open folder folderFd; path names it in
// messages. With expected, the entry must still be that file. Once stop is
// set (from any thread) the removal ends before its next entry.
RemovalReport removeTreeAt(int folderFd, const QString& name, const QString& path,
                           std::optional<FileIdentity> expected = std::nullopt,
                           const std::atomic<bool>* stop = nullptr);

} // namespace qy::platform
