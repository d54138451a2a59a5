#include "model/folder_measure.h"

#include <QFile>

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy {

namespace {

// Deeper trees are left unmeasured rather than exhausting descriptors.
constexpr int kMaxDepth = 128;

struct WalkOptions {
    bool includeHidden = true;
    bool skipPropertyLists = false;
    bool wantDates = false;
};

struct WalkState {
    uint64_t size = 0;
    int64_t newestNanoseconds = -1;
};

bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

bool hasPropertyListExtension(const char* name)
{
    const char* dot = strrchr(name, '.');
    return dot && dot != name && strcmp(dot + 1, "plist") == 0;
}

// Walks the open folder depth first; takes ownership of fd.
void walk(int fd, dev_t device, const WalkOptions& options, WalkState& state, int depth)
{
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (isDotOrDotDot(name) || (!options.includeHidden && name[0] == '.'))
            continue;
        if (entry->d_type == DT_LNK)
            continue;
        struct stat st {};
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != device || depth >= kMaxDepth)
                continue; // a mount point below the folder, or absurd depth
            const int child = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                walk(child, device, options, state, depth + 1);
            continue;
        }
        if (options.skipPropertyLists && hasPropertyListExtension(name))
            continue;
        state.size += static_cast<uint64_t>(st.st_size);
        if (options.wantDates) {
            const int64_t modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            if (modified > state.newestNanoseconds)
                state.newestNanoseconds = modified;
        }
    }
    closedir(dir);
}

WalkState walkFolder(const QString& folder, const WalkOptions& options)
{
    WalkState state;
    if (folder.isEmpty())
        return state;
    const int fd = open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return state;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return state;
    }
    walk(fd, st.st_dev, options, state, 0);
    return state;
}

} // namespace

uint64_t FolderMeasure::wholeFolder(const QString& folder, QDateTime* newestFileModification)
{
    const WalkState state = walkFolder(folder, {true, false, newestFileModification != nullptr});
    if (newestFileModification) {
        *newestFileModification = state.newestNanoseconds < 0
            ? QDateTime()
            : QDateTime::fromMSecsSinceEpoch(state.newestNanoseconds / 1000000, Qt::UTC);
    }
    return state.size;
}

uint64_t FolderMeasure::visibleFilesExceptPropertyLists(const QString& folder)
{
    return walkFolder(folder, {false, true, false}).size;
}

bool FolderMeasure::forEachDirectEntry(const QString& folder, const std::function<void(const Entry&)>& fn)
{
    const int fd = open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.')
            continue; // hidden, "." and ".."
        struct stat st {};
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        Entry item;
        item.name = QFile::decodeName(name);
        item.isSymbolicLink = S_ISLNK(st.st_mode);
        item.isDirectory = S_ISDIR(st.st_mode);
        item.size = (item.isSymbolicLink || item.isDirectory) ? 0 : static_cast<uint64_t>(st.st_size);
        fn(item);
    }
    closedir(dir);
    return true;
}

bool FolderMeasure::isDirectory(const QString& path)
{
    struct stat st {};
    return !path.isEmpty() && lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace qy
