#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

namespace qy {

// What lstat tells of one path, without following a symbolic link.
struct FileFacts {
    bool exists = false;
    int error = 0; // errno when the path could not be examined (ENOENT: absent)
    bool isDirectory = false;
    bool isSymbolicLink = false;
    uint64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    QDateTime modified;
    QDateTime created; // the modification date where the file system keeps no birth time
};

// Walks of folder trees. They never follow symbolic links (a library bundle
// holds ".fcpcache" as a link to itself) and skip what cannot be read.
class FileTree {
public:
    static FileFacts factsOf(const QString& path);

    struct Entry {
        QString name;
        FileFacts facts;
    };
    // The direct children of a folder, "." and ".." left out; hidden ones (a
    // leading ".") only when asked. Empty when the folder cannot be listed.
    static std::vector<Entry> children(const QString& folder, bool includeHidden);
    // Whether the folder could be read and holds nothing at all.
    static bool isEmptyFolder(const QString& folder);

    // Sum of the logical sizes of everything below the folder (links counted
    // as themselves); when newestFileModification is given, it receives the
    // newest modification date of the files (not folders) below, or stays
    // invalid when there is none. Folders more than 128 levels below are
    // left out; the walk is cut short once the queue operation it runs in is
    // cancelled, its sums then partial.
    static uint64_t sizeBelow(const QString& folder, QDateTime* newestFileModification);
};

} // namespace qy
