#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

namespace qy {

// A parallel walk of a folder tree with openat/getdents64: each folder is
// listed once by one of several worker threads, its entries handed to a
// visitor that decides whether a folder is entered. It never follows a
// symbolic link and, unless told otherwise, never enters a folder of another
// file system (a walk of "/" stays out of /proc and of other disks). Folders
// that cannot be read are reported and skipped.
//
// The workers are threads of the walk itself, started by the calling thread
// (so they carry its credentials); the calling thread is one of them. The
// visitor runs on any of them at once and must be thread-safe.
class FolderWalk {
public:
    enum class Verdict { Enter, Skip, Stop };

    struct Entry {
        int folderFd = -1; // the listed folder, open during the call
        const QByteArray* folder {}; // its path (file-name encoding)
        const char* name {};
        unsigned char type = 0; // DT_DIR, DT_REG, DT_LNK...; never DT_UNKNOWN
        uint64_t inode = 0;

        bool isFolder() const;
        QByteArray path() const;
        QString filePath() const;
    };
    // For a folder, Enter lists it later and Skip leaves it; Stop ends the
    // walk (for any entry).
    using Visitor = std::function<Verdict(const Entry&)>;

    struct Options {
        int threads = 0; // 0: one per core, up to 8
        bool stayOnFileSystem = true;
        // Tested before each folder is listed; true ends the walk. A walk
        // run by an operation of a queue also ends once that operation is
        // cancelled (a quit cancels the disks' work).
        std::function<bool()> cancelled;
        // A folder that could not be opened or listed, with errno.
        std::function<void(const QString& folder, int error)> unreadable;
    };

    // Walks the folders below root (root itself is always listed, following
    // a link there). Answers false when the walk was stopped or cancelled, or
    // root could not be listed.
    static bool walk(const QString& root, const Visitor& visit, const Options& options);
};

} // namespace qy
