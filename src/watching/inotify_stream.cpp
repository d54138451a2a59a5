/*
 * Turns raw inotify events into path-and-flag reports for a sink. Each kernel watch carries a list
 * of roles, saying for which root it stands and whether as an ancestor folder or as part of the
 * tree. setUpRoot() creates the watches, using watchTree() to walk the disk; batches arrive in
 * inotifyEvents(), pass through handle() to handleOnTree(), and there lead to reports and to
 * watches added or dropped. When events are lost, a disk is unmounted or a root itself changes,
 * the watches of the roots concerned are released and built again from the disk.
 */
#include "watching/inotify_stream.h"

#include "foundation/string_helpers.h"
#include "logging/log.h"
#include "platform/path_bytes.h"
#include "watching/es_event.h"


#include <QObject>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace qy {

namespace {

constexpr uint32_t kContentMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kTreeMask = kContentMask | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR
    | IN_MASK_ADD;
constexpr uint32_t kAncestorMask = kContentMask | IN_ONLYDIR | IN_MASK_ADD;

QString joined(const QString& dir, const QString& name)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

// The flags of one inotify event about an item of a watched folder.
quint32 itemFlags(uint32_t mask)
{
    quint32 flags = 0;
    if (mask & IN_CREATE)
        flags |= ESEvent::ItemCreated;
    if (mask & IN_DELETE)
        flags |= ESEvent::ItemRemoved;
    if (mask & (IN_MOVED_FROM | IN_MOVED_TO))
        flags |= ESEvent::ItemRenamed;
    if (mask & IN_MODIFY)
        flags |= ESEvent::ItemModified;
    // inotify reports extended-attribute changes as attribute changes, so
    // both flags are set rather than missing an xattr change.
    if (mask & IN_ATTRIB)
        flags |= ESEvent::ItemInodeMetaMod | ESEvent::ItemXattrMod;
    return flags;
}

// lstat() looks at the link and not its target. An item already gone, as after a removal, cannot
// be looked at and counts as a file unless the caller knows it was a folder.
quint32 kindFlag(const QString& path, bool isDir)
{
    if (isDir)
        return ESEvent::ItemIsDir;
    struct stat st;
    if (::lstat(platform::pathBytes(path).constData(), &st) == 0 && S_ISLNK(st.st_mode))
        return ESEvent::ItemIsSymlink;
    return ESEvent::ItemIsFile;
}

bool isDirectoryEntry(int dirFd, const dirent* entry)
{
    // Some file systems leave d_type unknown, which costs a stat. Links are not followed either
    // way, so a link to a folder is no folder here.
    if (entry->d_type != DT_UNKNOWN)
        return entry->d_type == DT_DIR;
    struct stat st;
    return ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

Result<std::unique_ptr<InotifyStream>> InotifyStream::open(const QStringList& roots, Settings settings, Sink sink)
{
    std::unique_ptr<InotifyStream> stream(new InotifyStream(settings, std::move(sink)));
    // Attached before the roots are added, because the hub refuses watches to unknown clients. If
    // it fails, the destructor's detach() finds no client and does nothing.
    const Status attached = InotifyHub::shared().attach(stream.get(), stream->m_context.get());
    if (!attached)
        return Result<std::unique_ptr<InotifyStream>>::failure(attached.error());
    // A root that hits the watch limit reports it at once, so the sink can be called before open()
    // returns.
    for (const QString& path : roots)
        stream->addRoot(path);
    return stream;
}

InotifyStream::InotifyStream(Settings settings, Sink sink)
    : m_context(std::make_unique<QObject>()), m_settings(settings), m_sink(std::move(sink))
{
}

InotifyStream::~InotifyStream()
{
    // Gives back the watches no other stream holds.
    InotifyHub::shared().detach(this);
}

void InotifyStream::setRecursive(bool recursive)
{
    const bool wasRecursive = std::exchange(m_settings.recursive, recursive);
    // Switching off releases nothing; switching on walks each root again to find the folders
    // below.
    if (!recursive || wasRecursive)
        return;
    for (int root = 0; root < int(m_roots.size()); ++root) {
        if (!m_roots[root].path.isEmpty())
            resyncRoot(root);
    }
}

void InotifyStream::addRoot(const QString& path)
{
    m_roots.push_back(Root { path });
    setUpRoot(int(m_roots.size()) - 1);
}

// The slot is emptied and not erased, because roles and pending moves refer to roots by index. A
// path added twice is removed in both slots.
void InotifyStream::removeRoot(const QString& path)
{
    for (int root = 0; root < int(m_roots.size()); ++root) {
        if (m_roots[root].path != path)
            continue;
        releaseRoot(root);
        for (auto& [cookie, moves] : m_pendingMoves)
            std::erase_if(moves, [root](const PendingMove& move) { return move.root == root; });
        m_roots[root] = Root {};
    }
}

void InotifyStream::setUpRoot(int root)
{
    Root& r = m_roots[root];
    r.incomplete = false;
    if (m_settings.watchRoot) {
        // Watch each ancestor for the name of the next component, so that a
        // move or removal anywhere along the path is seen.
        QString child = r.path;
        // For "/a/b" this watches "/a" for the name "b" and then "/" for "a", and stops when child
        // is "/".
        for (qsizetype slash = child.lastIndexOf(QLatin1Char('/')); slash >= 0 && child.size() > 1;
             slash = child.lastIndexOf(QLatin1Char('/'))) {
            const QString parent = slash == 0 ? QStringLiteral("/") : child.left(slash);
            int error = 0;
            // Another error, such as a missing ancestor, is passed over: the folders further up
            // are still tried, and the missing name would appear in one of them.
            if (!addRole(parent, kAncestorMask, InotifyHub::AncestorFolders, Role { root, true, child.mid(slash + 1) },
                         &error)
                && error == ENOSPC)
                reportLimit(root);
            child = parent;
        }
    }
    struct stat st;
    // stat() follows a root that is a link. A root that does not exist gets no tree watches; with
    // watchRoot set, its ancestors' events bring another try.
    if (::stat(platform::pathBytes(r.path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    r.device = st.st_dev;
    watchTree(root, r.path, false);
}

void InotifyStream::releaseRoot(int root)
{
    // Collected first, because dropWatch() erases from the map being walked. A watch that still
    // has a role for another root stays.
    std::vector<WatchId> unused;
    for (auto& [watch, roles] : m_watches) {
        std::erase_if(roles, [root](const Role& role) { return role.root == root; });
        if (roles.empty())
            unused.push_back(watch);
    }
    for (WatchId watch : unused)
        dropWatch(watch);
}

void InotifyStream::releaseSubtree(int root, const QString& dir)
{
    const QString below = belowRoot(root, dir);
    std::vector<WatchId> unused;
    for (auto& [watch, roles] : m_watches) {
        std::erase_if(roles, [&](const Role& role) {
            return role.root == root && !role.ancestor
                && (below.isEmpty() || isSubpathOfPath(role.path, below, Qt::CaseSensitive));
        });
        if (roles.empty())
            unused.push_back(watch);
    }
    for (WatchId watch : unused)
        dropWatch(watch);
}

void InotifyStream::dropWatch(WatchId watch)
{
    InotifyHub::shared().release(this, watch);
    m_watches.erase(watch);
}

void InotifyStream::resyncRoot(int root)
{
    releaseRoot(root);
    setUpRoot(root);
}

void InotifyStream::rootChanged(int root)
{
    if (m_settings.watchRoot)
        report(m_roots[root].path, ESEvent::RootChanged);
    resyncRoot(root);
}

void InotifyStream::overflowed()
{
    // Events were lost, folders may have come or gone unseen: tell the
    // receiver to rescan and rebuild every tree from the disk.
    m_pendingMoves.clear();
    for (int root = 0; root < int(m_roots.size()); ++root) {
        if (m_roots[root].path.isEmpty())
            continue;
        LGLogWarn("File-system events were lost under %@: rescanning", m_roots[root].path);
        report(m_roots[root].path, ESEvent::MustScanSubDirs | ESEvent::KernelDropped);
        resyncRoot(root);
    }
}

bool InotifyStream::addRole(const QString& path, uint32_t mask, dev_t device, const Role& role, int* error)
{
    const std::optional<WatchId> watch
        = InotifyHub::shared().add(this, platform::pathBytes(path), mask, device, error);
    if (!watch)
        return false;
    auto found = m_watches.find(*watch);
    if (found == m_watches.end()) {
        // Whether a folder needs a new watch is known only from the id the hub returns, so the
        // stream's own limit is applied afterwards. ENOSPC makes it look like the hub's budget,
        // and callers treat both alike.
        if (m_settings.maxWatches > 0 && watchCount() >= m_settings.maxWatches) {
            InotifyHub::shared().release(this, *watch);
            if (error)
                *error = ENOSPC;
            return false;
        }
        found = m_watches.emplace(*watch, std::vector<Role>()).first;
    }
    // A repeated walk meets folders already held; a second equal role would report each event
    // twice.
    if (std::find(found->second.begin(), found->second.end(), role) == found->second.end())
        found->second.push_back(role);
    return true;
}

void InotifyStream::reportLimit(int root)
{
    // The owner says so in its log, once for all its trees.
    Root& r = m_roots[root];
    r.incomplete = true;
    // Not reported again while watchAgain() retries, since the receiver heard of the gap when it
    // arose.
    if (!m_watchingAgain)
        report(r.path, ESEvent::MustScanSubDirs);
}

// True once the root is fully watched; a path that is no root gives false. setUpRoot() clears
// incomplete, and reportLimit() sets it again if the limit is still reached.
bool InotifyStream::watchAgain(const QString& path)
{
    for (int root = 0; root < int(m_roots.size()); ++root) {
        if (m_roots[root].path != path)
            continue;
        if (m_roots[root].incomplete) {
            // Folders watched already keep their descriptors: the walk adds
            // only those missing.
            m_watchingAgain = true;
            setUpRoot(root);
            m_watchingAgain = false;
        }
        return !m_roots[root].incomplete;
    }
    return false;
}

QStringList InotifyStream::incompleteRoots() const
{
    QStringList roots;
    for (const Root& root : m_roots) {
        if (root.incomplete && !root.path.isEmpty())
            roots.append(root.path);
    }
    return roots;
}

bool InotifyStream::inScope(int root, const QString& folder) const
{
    if (!m_settings.scope)
        return true;
    const QString& rootPath = m_roots[root].path;
    if (folder.size() <= rootPath.size())
        return true; // the root itself
    // For root "/data" and folder "/data/x/y" the scope is asked about "x/y"; for root "/" no
    // extra slash is skipped and start is 1.
    const qsizetype start = rootPath.endsWith(QLatin1Char('/')) ? rootPath.size() : rootPath.size() + 1;
    return m_settings.scope(QStringView(folder).mid(start));
}

QString InotifyStream::treePath(const Role& role) const
{
    const QString& rootPath = m_roots[role.root].path;
    return role.path.isEmpty() ? rootPath : joined(rootPath, role.path);
}

// The inverse of treePath(): under root "/data", "/data/x" gives "x". The folder must lie in the
// root's tree, as the prefix is not compared.
QString InotifyStream::belowRoot(int root, const QString& folder) const
{
    const QString& rootPath = m_roots[root].path;
    if (folder.size() <= rootPath.size())
        return QString(); // the root itself
    return folder.mid(rootPath.endsWith(QLatin1Char('/')) ? rootPath.size() : rootPath.size() + 1);
}

void InotifyStream::watchTree(int root, const QString& dir, bool reportContents)
{
    const dev_t device = m_roots[root].device;
    std::vector<QString> stack { dir };
    while (!stack.empty()) {
        const QString path = std::move(stack.back());
        stack.pop_back();
        const bool isRoot = path == m_roots[root].path;
        // The root may be a link and is followed; below it O_NOFOLLOW keeps a folder swapped for a
        // link from leading the walk out of the tree.
        const int dirFd = ::open(platform::pathBytes(path).constData(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW));
        if (dirFd < 0)
            continue;
        struct stat st;
        // Mounts below a root are other volumes with streams of their own.
        if (::fstat(dirFd, &st) != 0 || st.st_dev != device) {
            ::close(dirFd);
            continue;
        }
        int error = 0;
        // The watch comes before the listing, so an item made in between shows up in at least one
        // of them, and possibly in both.
        if (!addRole(path, kTreeMask | (isRoot ? 0 : IN_DONT_FOLLOW), device, Role { root, false, belowRoot(root, path) }, &error)) {
            ::close(dirFd);
            // More folders would be refused too, so the walk ends and keeps what it has; after
            // another error just this folder is skipped.
            if (error == ENOSPC) {
                reportLimit(root);
                return;
            }
            continue;
        }
        if (!m_settings.recursive && !reportContents) {
            ::close(dirFd);
            continue;
        }
        // From here the listing owns dirFd, which stays usable until closedir() closes it.
        DIR* listing = ::fdopendir(dirFd);
        if (!listing) {
            ::close(dirFd);
            continue;
        }
        while (const dirent* entry = ::readdir(listing)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            const QString child = joined(path, platform::pathString(entry->d_name));
            const bool isDir = isDirectoryEntry(dirFd, entry);
            // Items made in a new folder before its watch existed are
            // reported here instead of being missed.
            if (reportContents) {
                report(m_settings.fileEvents ? child : path,
                       m_settings.fileEvents ? ESEvent::ItemCreated | kindFlag(child, isDir) : 0);
            }
            if (isDir && m_settings.recursive && inScope(root, child))
                stack.push_back(child);
        }
        ::closedir(listing);
    }
}

void InotifyStream::report(const QString& path, quint32 flags)
{
    m_sink(path, flags);
}

void InotifyStream::readAvailable()
{
    inotifyEvents(InotifyHub::shared().readNow(this));
}

void InotifyStream::inotifyEvents(std::vector<InotifyHub::Event> events)
{
    // handle() takes a pending move out again when its other half comes in the same batch; what is
    // left after the loop has no known new place.
    for (const InotifyHub::Event& event : events)
        handle(event.watch, event.mask, event.cookie, event.name);
    // A folder moved out of every tree: its watches would report wrong paths.
    for (const auto& [cookie, moves] : std::exchange(m_pendingMoves, {})) {
        for (const PendingMove& move : moves)
            releaseSubtree(move.root, move.path);
    }
}

void InotifyStream::handle(WatchId watch, uint32_t mask, uint32_t cookie, const QString& name)
{
    // Its watch id is Overflow, which is not in m_watches, so it has to be handled before the
    // lookup.
    if (mask & IN_Q_OVERFLOW) {
        overflowed();
        return;
    }
    const auto found = m_watches.find(watch);
    if (found == m_watches.end())
        return;
    // The hub has already forgotten this watch, so there is nothing to release.
    if (mask & IN_IGNORED) {
        m_watches.erase(found);
        return;
    }
    // Handlers change the watch table; work on a copy of this watch's roles.
    const std::vector<Role> roles = found->second;
    if (mask & IN_UNMOUNT) {
        // A root can have several roles on one watch; the set reports and rebuilds it once.
        std::set<int> roots;
        for (const Role& role : roles)
            roots.insert(role.root);
        for (int root : roots) {
            report(m_roots[root].path, ESEvent::Unmount | (m_settings.watchRoot ? quint32(ESEvent::RootChanged) : 0u));
            resyncRoot(root);
        }
        return;
    }
    for (const Role& role : roles) {
        // An ancestor role reacts to one name: for root "/a/b", other items in "/a" are ignored.
        if (!role.ancestor)
            handleOnTree(role, mask, cookie, name);
        else if (name == role.path && (mask & kContentMask))
            rootChanged(role.root);
    }
    // handleOnTree() above has already walked the new path. After a rename from a to b the same
    // kernel watch holds roles for both, so dropping a's role does not lose it; in the other order
    // the watch would be given back and made anew.
    if ((mask & IN_MOVED_TO) && (mask & IN_ISDIR)) {
        // The folder's watches now carry its new paths; drop the old ones.
        const auto moved = m_pendingMoves.find(cookie);
        if (moved != m_pendingMoves.end()) {
            const std::vector<PendingMove> moves = std::move(moved->second);
            m_pendingMoves.erase(moved);
            for (const PendingMove& move : moves)
                releaseSubtree(move.root, move.path);
        }
    }
}

void InotifyStream::handleOnTree(const Role& role, uint32_t mask, uint32_t cookie, const QString& name)
{
    const Root& root = m_roots[role.root];
    // An event without a name is about the watched folder itself.
    if (name.isEmpty()) {
        if (mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            if (!role.path.isEmpty())
                return; // reported by the parent folder
            if (m_settings.fileEvents)
                report(root.path, ESEvent::ItemIsDir | ((mask & IN_DELETE_SELF) ? ESEvent::ItemRemoved
                                                                                 : ESEvent::ItemRenamed));
            rootChanged(role.root);
        } else if ((mask & IN_ATTRIB) && m_settings.fileEvents) {
            report(treePath(role), itemFlags(IN_ATTRIB) | ESEvent::ItemIsDir);
        }
        return;
    }
    const QString folder = treePath(role);
    const QString path = joined(folder, name);
    // The kernel says so itself, which also holds for a folder already deleted.
    const bool isDir = mask & IN_ISDIR;
    if (m_settings.fileEvents)
        report(path, itemFlags(mask) | kindFlag(path, isDir));
    else
        report(folder, 0);
    if (!isDir || !m_settings.recursive || !inScope(role.root, path))
        return;
    // A new folder may have gained items before its watch existed, so its contents are reported;
    // one moved in is walked silently. One moved away keeps its watches until its other half or
    // the batch's end.
    if (mask & IN_CREATE)
        watchTree(role.root, path, true);
    else if (mask & IN_MOVED_TO)
        watchTree(role.root, path, false);
    else if (mask & IN_MOVED_FROM)
        m_pendingMoves[cookie].push_back(PendingMove { role.root, path });
    // A removed folder was empty: its own watch and those below are already
    // gone (IN_IGNORED).
}

} // namespace qy
