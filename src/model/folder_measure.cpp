#include "model/folder_measure.h"

#include "model/bundle_layout.h"
#include "model/bundle_watch_scope.h"
#include "platform/folder_listing.h"
#include "platform/operation_queue.h"
#include "platform/path_bytes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace qy {

namespace {

// Deeper trees are left unmeasured rather than exhausting descriptors.
constexpr int kMaxDepth = 128;

// Whether the queue operation the walk runs in (null: none) was cancelled:
// asked at every entry, so that a walk deep in a tree ends at once.
bool cutShort(const platform::Operation* operation)
{
    return operation && operation->isCancelled();
}

bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Whether the subfolder name of the open folder holds an event database. A
// link in its place counts when it leads to a file: only its type is read.
bool holdsEventDatabase(int folder, const char* name)
{
    static const QByteArray database = '/' + platform::pathBytes(BundleLayout::EventDatabase);
    struct stat st {};
    return fstatat(folder, QByteArray(name).append(database).constData(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

bool hasPropertyListExtension(const char* name)
{
    const char* dot = strrchr(name, '.');
    return dot && dot != name && strcmp(dot + 1, "plist") == 0;
}

// Where a folder lies in an event, for the one-walk event measure.
enum class Place {
    Other,
    Root,
    RenderFiles,
    Render,
    Thumbs,
    AnalysisFiles,
    Flow,
    Shared,
    SharedHidden, // below a hidden entry of "Shared Items"
    TranscodedMedia,
    Proxy,
    Optimized,
    Originals,
};

Place placeOf(Place parent, const char* name)
{
    switch (parent) {
    case Place::Root:
        if (strcmp(name, "Render Files") == 0)
            return Place::RenderFiles;
        if (strcmp(name, "Analysis Files") == 0)
            return Place::AnalysisFiles;
        if (strcmp(name, "Shared Items") == 0)
            return Place::Shared;
        if (strcmp(name, "Transcoded Media") == 0)
            return Place::TranscodedMedia;
        if (strcmp(name, "Original Media") == 0)
            return Place::Originals;
        return Place::Other;
    case Place::RenderFiles:
        if (strcmp(name, "High Quality Media") == 0)
            return Place::Render;
        if (strcmp(name, "Peaks Data") == 0 || strcmp(name, "Thumbnail Media") == 0)
            return Place::Thumbs;
        return Place::Other;
    case Place::AnalysisFiles:
        return strcmp(name, "Optical Flow") == 0 ? Place::Flow : Place::Other;
    case Place::TranscodedMedia:
        if (strcmp(name, "High Quality Media") == 0)
            return Place::Optimized;
        if (strcmp(name, "Proxy Media") == 0)
            return Place::Proxy;
        return Place::Other;
    case Place::Shared:
        return name[0] == '.' ? Place::SharedHidden : Place::Shared;
    case Place::Render:
    case Place::Thumbs:
    case Place::Flow:
    case Place::SharedHidden:
        return parent; // everything below counts alike
    default:
        return Place::Other;
    }
}

std::vector<FolderMeasure::Entry>* directList(FolderMeasure::EventMeasure& measure, Place place)
{
    switch (place) {
    case Place::Proxy:
        return &measure.proxy;
    case Place::Optimized:
        return &measure.optimized;
    case Place::Originals:
        return &measure.originals;
    default:
        return nullptr;
    }
}

int64_t nanoseconds(const timespec& time)
{
    return int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The finaliser of splitmix64: spreads every bit of x over the result.
uint64_t mixed(uint64_t x)
{
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// What a signature notes of one entry. The change date is left out: a
// comment or a permission changed is no change of what is measured.
uint64_t markOf(const struct stat& st)
{
    uint64_t mark = mixed(uint64_t(st.st_ino));
    mark = mixed(mark ^ uint64_t(st.st_size));
    mark = mixed(mark ^ uint64_t(nanoseconds(st.st_mtim)));
    return mixed(mark ^ uint64_t(st.st_mode));
}

// The file systems known to count a folder's subfolders in its links (as
// find's leaf optimisation does); others (btrfs, network shares) may not.
bool linksCountFolders(int fd)
{
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0)
        return false;
    return fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == XFS_SUPER_MAGIC || fs.f_type == TMPFS_MAGIC;
}

// One walk of an event folder: measuring (every entry, the measure's sums
// and lists) or signing only.
struct EventWalk {
    dev_t device;
    FolderMeasure::Reach reach;
    bool linksCountFolders;
    FolderMeasure::EventMeasure* measure; // null when only signing
    FolderMeasure::Signatures signatures;
    QStringList* projects; // null when not listed
    int64_t newest = -1;
    const platform::Operation* operation = platform::Operation::current();
    bool cutShort = false; // its operation was cancelled: the sums are partial
};

// A folder of the walk: where it lies, and, while the bundle's watches reach
// it, its path relative to the event folder (empty for the event folder).
struct WalkedFolder {
    Place place;
    bool watched;
    QString relative;
};

constexpr size_t kListingBufferSize = 16 * 1024;

// The listing buffer of each depth of the walks on this thread. A deeper one
// made may move the list, never the buffers.
char* listingBuffer(int depth)
{
    thread_local std::vector<std::vector<char>> buffers;
    if (buffers.size() <= size_t(depth))
        buffers.resize(size_t(depth) + 1);
    std::vector<char>& buffer = buffers[size_t(depth)];
    if (buffer.empty())
        buffer.resize(kListingBufferSize);
    return buffer.data();
}

void walkEvent(int fd, EventWalk& walk, const WalkedFolder& folder, int depth);

// One entry of a listed folder. Every entry a signature notes is examined
// once: a folder through its open descriptor, a symbolic link by its listing
// alone (it never changes in place: another link is another inode).
void visitEntry(int fd, const platform::ListedEntry& entry, EventWalk& walk, const WalkedFolder& folder, int depth)
{
    const char* name = entry.d_name;
    if (isDotOrDotDot(name))
        return;
    const bool whole = walk.reach == FolderMeasure::Reach::Whole;
    const bool listedAsFolder = entry.d_type == DT_DIR;
    // A watched folder reports the changes of its files.
    if (!whole && folder.watched && !listedAsFolder && entry.d_type != DT_UNKNOWN)
        return;
    struct stat st {};
    if (entry.d_type == DT_LNK) {
        st.st_ino = entry.d_ino;
        st.st_mode = S_IFLNK;
    }
    WalkedFolder child {Place::Other, false, {}};
    const auto placeChild = [&] {
        child.place = placeOf(folder.place, name);
        if (folder.watched) {
            const QString childName = platform::pathString(name);
            child.relative = folder.relative.isEmpty() ? childName : folder.relative + QLatin1Char('/') + childName;
            child.watched = BundleWatchScope::watchesInEvent(child.relative);
        }
    };
    int childFd = -1;
    if (listedAsFolder) {
        placeChild();
        // A watched subfolder is only dated where its link count tells it
        // has no subfolders: nothing unwatched lies below it.
        if (whole || !child.watched || !walk.linksCountFolders) {
            childFd = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (childFd >= 0 && fstat(childFd, &st) != 0) {
                close(childFd);
                childFd = -1;
            }
        }
    }
    if (childFd < 0 && entry.d_type != DT_LNK && fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    const bool isLink = S_ISLNK(st.st_mode);
    const bool isDir = S_ISDIR(st.st_mode);
    if (isDir && !listedAsFolder)
        placeChild();
    const uint64_t mark = markOf(st);
    if (whole)
        walk.signatures.whole += mark;
    if (!folder.watched || (isDir && !child.watched))
        walk.signatures.unwatched += mark;
    else if (whole && S_ISREG(st.st_mode) && st.st_nlink > 1) {
        // Written through its other name, it changes unheard here.
        walk.signatures.unwatched += mark;
        const QString name = platform::pathString(entry.d_name);
        walk.signatures.linked.append(folder.relative.isEmpty() ? name : folder.relative + QLatin1Char('/') + name);
    }
    FolderMeasure::EventMeasure* measure = walk.measure;
    if (std::vector<FolderMeasure::Entry>* direct = measure ? directList(*measure, folder.place) : nullptr;
        direct && name[0] != '.')
        direct->push_back({platform::pathString(name), isLink, isDir, (isLink || isDir) ? 0 : uint64_t(st.st_size)});
    if (isDir) {
        if (walk.projects && folder.place == Place::Root && name[0] != '.' && holdsEventDatabase(fd, name))
            walk.projects->append(platform::pathString(name));
        const bool enter = st.st_dev == walk.device && depth < kMaxDepth
            && (whole || !child.watched || !walk.linksCountFolders || st.st_nlink != 2);
        if (enter && childFd < 0)
            childFd = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (enter && childFd >= 0)
            walkEvent(childFd, walk, child, depth + 1);
        else if (childFd >= 0)
            close(childFd);
        return;
    }
    if (isLink || !measure)
        return;
    const uint64_t size = uint64_t(st.st_size);
    measure->total += size;
    walk.newest = std::max(walk.newest, nanoseconds(st.st_mtim));
    switch (folder.place) {
    case Place::Render:
        measure->renderMedia += size;
        break;
    case Place::Thumbs:
        measure->renderThumbs += size;
        break;
    case Place::Flow:
        measure->flow += size;
        break;
    case Place::Shared:
        if (name[0] != '.' && !hasPropertyListExtension(name))
            measure->shared += size;
        break;
    default:
        break;
    }
}

// Lists the open folder and closes it.
void walkEvent(int fd, EventWalk& walk, const WalkedFolder& folder, int depth)
{
    platform::listFolder(fd, listingBuffer(depth), kListingBufferSize, [&](const platform::ListedEntry& entry) {
        walk.cutShort = walk.cutShort || cutShort(walk.operation);
        if (!walk.cutShort)
            visitEntry(fd, entry, walk, folder, depth);
        return !walk.cutShort;
    });
    close(fd);
}

// The files with a second name a whole walk listed, as they are now: those
// still there (a file gone or replaced changes the sum).
uint64_t signLinked(int fd, const QStringList& linked)
{
    uint64_t sum = 0;
    for (const QString& relative : linked) {
        struct stat st {};
        if (fstatat(fd, platform::pathBytes(relative).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            sum += markOf(st);
    }
    return sum;
}

// Walks the event folder at path; false when it cannot be read.
bool walkEventFolder(const QString& path, EventWalk& walk, const QStringList& linked = {})
{
    const int fd = open(platform::pathBytes(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    walk.device = st.st_dev;
    if (walk.reach == FolderMeasure::Reach::Whole)
        walk.signatures.whole += markOf(st); // an entry renamed in it changes its date
    else {
        walk.linksCountFolders = linksCountFolders(fd);
        walk.signatures.unwatched += signLinked(fd, linked);
    }
    walkEvent(fd, walk, {Place::Root, true, {}}, 0);
    return true;
}

struct FolderWalk {
    dev_t device;
    int64_t stopAfter; // nanoseconds
    bool linksCountFolders; // a folder's link count is 2 + its subfolders
    int64_t newest = std::numeric_limits<int64_t>::min();
    FolderMeasure::EventFolders& result;
    const platform::Operation* operation = platform::Operation::current();
    bool cutShort = false;
};

// Opens only folders: the listing's type says which entries are; a file
// system that does not tell has the entry examined. A folder without
// subfolders (most of an event's: render and thumbnail items) is only
// dated, never opened, where the link count tells.
void walkFolders(DIR* dir, FolderWalk& walk, bool isRoot, int depth)
{
    while (const dirent* entry = readdir(dir)) {
        walk.cutShort = cutShort(walk.operation);
        if (walk.cutShort)
            return;
        const char* name = entry->d_name;
        if (isDotOrDotDot(name) || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN))
            continue;
        struct stat st {};
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)
            || st.st_dev != walk.device)
            continue;
        if (isRoot && name[0] != '.' && holdsEventDatabase(dirfd(dir), name))
            walk.result.projects.append(platform::pathString(name));
        walk.newest = std::max(walk.newest, nanoseconds(st.st_mtim));
        if (walk.newest > walk.stopAfter) {
            walk.result.newerFound = true;
            return;
        }
        if (depth >= kMaxDepth || (walk.linksCountFolders && st.st_nlink == 2))
            continue;
        const int fd = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        DIR* child = fdopendir(fd);
        if (!child) {
            close(fd);
            continue;
        }
        walkFolders(child, walk, false, depth + 1);
        closedir(child);
        if (walk.result.newerFound || walk.cutShort)
            return;
    }
}

} // namespace

FolderMeasure::EventFolders FolderMeasure::eventFolders(const QString& eventFolder, const QDateTime& stopWhenNewerThan)
{
    EventFolders folders;
    const int fd = open(platform::pathBytes(eventFolder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return folders;
    struct stat st {};
    DIR* dir = fstat(fd, &st) == 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        close(fd);
        return folders;
    }
    folders.listed = true;
    // Newer than the given date at its precision: past its last nanosecond.
    FolderWalk walk {st.st_dev,
                     stopWhenNewerThan.isValid() ? stopWhenNewerThan.toMSecsSinceEpoch() * 1000000 + 999999
                                                 : std::numeric_limits<int64_t>::max(),
                     linksCountFolders(fd), std::numeric_limits<int64_t>::min(), folders};
    walkFolders(dir, walk, true, 0);
    closedir(dir);
    if (walk.cutShort)
        return {};
    if (walk.newest != std::numeric_limits<int64_t>::min())
        folders.newestBelow = QDateTime::fromMSecsSinceEpoch(walk.newest / 1000000, Qt::UTC);
    return folders;
}

FolderMeasure::EventMeasure FolderMeasure::measureEvent(const QString& eventFolder)
{
    EventMeasure measure;
    EventWalk walk {0, Reach::Whole, false, &measure, {}, &measure.projects};
    if (!walkEventFolder(eventFolder, walk))
        return measure;
    measure.cutShort = walk.cutShort;
    measure.signatures = walk.signatures;
    if (walk.newest >= 0)
        measure.newestFileModification = QDateTime::fromMSecsSinceEpoch(walk.newest / 1000000, Qt::UTC);
    return measure;
}

FolderMeasure::EventSignatures FolderMeasure::signEvent(const QString& eventFolder, Reach reach, const QStringList& linked)
{
    EventSignatures result;
    EventWalk walk {0, reach, false, nullptr, {}, reach == Reach::Whole ? &result.projects : nullptr};
    result.listed = walkEventFolder(eventFolder, walk, linked) && !walk.cutShort;
    result.signatures = walk.signatures;
    return result;
}

uint64_t FolderMeasure::bundleFoldersMark(const QString& bundle)
{
    const int fd = open(platform::pathBytes(bundle).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // File-system dates lag the clock by up to a tick (a few ms); two seconds
    // leave room for a coarse one.
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t settled = nanoseconds(now) - 2'000'000'000;
    bool recent = false;
    uint64_t mark = 0;
    const auto note = [&](const struct stat& st) {
        recent = recent || nanoseconds(st.st_ctim) > settled;
        mark += mixed(mixed(uint64_t(st.st_ino)) ^ uint64_t(nanoseconds(st.st_ctim)));
    };
    struct stat st {};
    bool read = fstat(fd, &st) == 0;
    if (read)
        note(st);
    const int error = platform::listFolder(fd, listingBuffer(0), kListingBufferSize, [&](const platform::ListedEntry& entry) {
        if (isDotOrDotDot(entry.d_name) || (entry.d_type != DT_DIR && entry.d_type != DT_UNKNOWN))
            return true;
        if (fstatat(fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            note(st);
        return true;
    });
    close(fd);
    return read && error == 0 && !recent ? std::max<uint64_t>(mark, 1) : 0;
}

QStringList FolderMeasure::projectFolders(const QString& eventFolder)
{
    QStringList projects;
    const int fd = open(platform::pathBytes(eventFolder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return projects;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return projects;
    }
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.')
            continue; // hidden, "." and ".."
        struct stat st {};
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)
            && holdsEventDatabase(dirfd(dir), name))
            projects.append(platform::pathString(name));
    }
    closedir(dir);
    return projects;
}

} // namespace qy
