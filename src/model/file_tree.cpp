/*
 * Reads file facts, folder listings and folder sizes directly through Linux calls. Facts describe
 * a link itself, not its target, and the size walk does not enter links, so it cannot be led out
 * of the tree or round in a circle. Errors do not stop the work: an unreadable folder gives an
 * empty list or adds nothing, and only factsOf() reports the error number.
 */
#include "model/file_tree.h"

#include "platform/operation_queue.h"
#include "platform/path_bytes.h"

#include <cerrno>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy {

namespace {

QDateTime fromTimespec(int64_t seconds, int64_t nanoseconds)
{
    // Whole milliseconds: 5 s and 250,999,999 ns give 5250. Times that differ by less may compare
    // as equal.
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + nanoseconds / 1000000, Qt::UTC);
}

void noteNewest(QDateTime* newest, const QDateTime& candidate)
{
    // An invalid newest date means none yet, so the first valid candidate is taken.
    if (newest && candidate.isValid() && (!newest->isValid() || candidate > *newest))
        *newest = candidate;
}

struct WalkResult {
    uint64_t size = 0;
    QDateTime newestFile;
};

// Deeper trees are left out rather than holding a descriptor per level.
constexpr size_t kMaxDepth = 128;

// Walks the open folder (takes ownership of fd) depth first, one listing
// open per level, without recursion. It ends early once the operation it
// runs in is cancelled.
void walk(int fd, WalkResult& result, bool wantFileDates)
{
    const platform::Operation* operation = platform::Operation::current();
    std::vector<DIR*> levels;
    const auto enter = [&levels](int folder) {
        // On success the DIR owns the descriptor and closedir() closes it; on failure it is still
        // ours to close.
        if (DIR* dir = fdopendir(folder))
            levels.push_back(dir);
        else
            close(folder);
    };
    enter(fd);
    while (!levels.empty()) {
        // Checked at each entry. After a cancel the result holds only what was added up so far.
        if (operation && operation->isCancelled())
            break;
        DIR* dir = levels.back();
        const dirent* entry = readdir(dir);
        if (!entry) {
            closedir(dir);
            levels.pop_back();
            continue;
        }
        const char* name = entry->d_name;
        // Following "." would descend into the same folder again, and ".." would leave the tree.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        struct stat st {};
        // Looked up relative to the open folder, so no path has to be built. An entry removed
        // since it was listed is skipped.
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // The starting folder counts as the first level, so with 128 listings open its deeper
            // folders are passed over.
            if (levels.size() >= kMaxDepth)
                continue;
            // O_NOFOLLOW makes this fail if the folder was replaced by a link after the check
            // above.
            const int child = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                enter(child);
            continue;
        }
        // Adds the file's length, not the disk blocks it takes up. A link adds its own length.
        result.size += static_cast<uint64_t>(st.st_size);
        if (wantFileDates)
            noteNewest(&result.newestFile, fromTimespec(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
    }
    // Only an early end leaves listings open here.
    for (DIR* dir : levels)
        closedir(dir);
}

WalkResult walkFolder(const QString& folder, bool wantFileDates)
{
    WalkResult result;
    // If the folder is itself a link, the open fails and the size is 0.
    const int fd = open(platform::pathBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        walk(fd, result, wantFileDates);
    return result;
}

} // namespace

FileFacts FileTree::factsOf(const QString& path)
{
    FileFacts facts;
    struct statx stx {};
    if (path.isEmpty()) {
        facts.error = ENOENT;
        return facts;
    }
    if (statx(AT_FDCWD, platform::pathBytes(path).constData(), AT_SYMLINK_NOFOLLOW,
              STATX_BASIC_STATS | STATX_BTIME, &stx)
        != 0) {
        facts.error = errno;
        return facts;
    }
    facts.exists = true;
    facts.isDirectory = S_ISDIR(stx.stx_mode);
    facts.isSymbolicLink = S_ISLNK(stx.stx_mode);
    facts.size = stx.stx_size;
    // Major and minor numbers share one value without overlapping: 8 and 1 give 8 * 2^32 + 1.
    facts.device = (static_cast<uint64_t>(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
    facts.inode = stx.stx_ino;
    facts.modified = fromTimespec(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
    // Not every file system records a creation time; the mask tells whether this one did.
    facts.created = (stx.stx_mask & STATX_BTIME) ? fromTimespec(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec)
                                                  : facts.modified;
    return facts;
}

std::vector<FileTree::Entry> FileTree::children(const QString& folder, bool includeHidden)
{
    std::vector<Entry> entries;
    DIR* dir = opendir(platform::pathBytes(folder).constData());
    if (!dir)
        return entries;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (!includeHidden || name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        const QString childName = platform::pathString(name);
        // An entry that vanishes before its facts are read stays in the list, with exists false
        // and the error set.
        entries.push_back({childName, factsOf(prefix + childName)});
    }
    closedir(dir);
    return entries;
}

bool FileTree::isEmptyFolder(const QString& folder)
{
    DIR* dir = opendir(platform::pathBytes(folder).constData());
    // A folder that cannot be opened is not reported as empty. Hidden files count as content.
    if (!dir)
        return false;
    bool empty = true;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (!(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))) {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

uint64_t FileTree::sizeBelow(const QString& folder, QDateTime* newestFileModification)
{
    const WalkResult result = walkFolder(folder, newestFileModification != nullptr);
    // Overwritten even when no file was found; the date is then invalid.
    if (newestFileModification)
        *newestFileModification = result.newestFile;
    return result.size;
}

} // namespace qy
