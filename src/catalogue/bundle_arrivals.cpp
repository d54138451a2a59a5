/*
 * Notices bundles copied or moved into the followed folders and has each one catalogued once its
 * writing has ended. The places asked for become entries of m_folders, which are watched through
 * inotify, compared by their dates, or both. A sign of change from either leads to list(), which
 * reads the folder in the background, and listed() takes the result. A bundle not known yet then
 * goes through settle(), look() and the hand-over, and is followed until its volume watches it.
 * The maps are changed on the main thread; background jobs work on copies and bring their results
 * back there.
 */
#include "catalogue/bundle_arrivals.h"

#include "catalogue/settling_bundle.h"
#include "foundation/string_helpers.h"
#include "logging/log.h"
#include "model/bundle_layout.h"
#include "model/file_tree.h"
#include "platform/dispatch.h"
#include "platform/path_bytes.h"
#include "platform/property_list.h"
#include "volumes/folder_scanner.h"
#include "volumes/folder_walk.h"
#include "watching/es_events.h"
#include "watching/inotify_hub.h"

#include <QDir>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace qy {

namespace {

// Changes within this time of each other are looked at together.
constexpr double kFolderLatency = 0.2;

bool isBundleName(QStringView name)
{
    return name.endsWith(FolderScanner::LibraryExtension) || name.endsWith(FolderScanner::CacheExtension);
}

// What the paths of a folder's entries begin with.
QString prefixBelow(const QString& folder)
{
    // The root "/" already ends in a slash; a second one would give paths such as "//a", which
    // match no key of m_folders.
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

bool strictlyBelow(const QString& path, const QString& folder)
{
    // A folder is not below itself, so a tree's root takes up none of the room counted for that
    // tree.
    return path != folder && isSubpathOfPath(path, folder, Qt::CaseSensitive);
}

} // namespace

// The folders below a tree's root (bundles and hidden folders left out), in
// the order of the walk, each with its dates as they were before it was
// listed, up to a number of them.
struct BundleArrivals::Walked {
    QString tree;
    std::vector<std::pair<QString, UnheardFolders::Stamp>> folders;

    static Walked below(const QString& tree, int budget)
    {
        Walked walked { tree, {} };
        std::mutex mutex;
        FolderWalk::walk(tree,
            [&](const FolderWalk::Entry& entry) {
                if (!entry.isFolder() || entry.name[0] == '.' || FolderScanner::isBundleName(entry.name))
                    return FolderWalk::Verdict::Skip;
                // Taken before the folder is entered, so that an entry added during the walk or
                // after it shows as a difference from this stamp.
                const UnheardFolders::Stamp stamp = UnheardFolders::stampAt(entry.folderFd, entry.name);
                std::lock_guard lock(mutex);
                // The folder that would exceed the budget is neither recorded nor entered, and the
                // walk ends there. The lock covers the check and the append together, so that the
                // list cannot grow past the budget.
                if (int(walked.folders.size()) >= budget)
                    return FolderWalk::Verdict::Stop;
                walked.folders.emplace_back(entry.filePath(), stamp);
                return FolderWalk::Verdict::Enter;
            },
            {});
        return walked;
    }
};

// What a listing of one folder found: the plain folders in it (where asked
// for) and the bundles not catalogued yet.
struct BundleArrivals::Listing {
    QString folder;
    // False just when the path is missing or no longer a folder. A folder that exists but could
    // not be opened has exists true and listed false, and its empty lists then say nothing about
    // what is in it.
    bool exists = true;
    bool listed = false;
    std::optional<UnheardFolders::Stamp> stamp; // taken before the listing, where asked for
    QStringList folders; // names
    QStringList bundles; // paths

    static Listing of(const QString& folder, bool withFolders, bool withStamp,
        const std::function<bool(const QString&)>& catalogued)
    {
        Listing listing;
        listing.folder = folder;
        const QByteArray bytes = platform::pathBytes(folder);
        if (withStamp)
            listing.stamp = UnheardFolders::stampOf(bytes);
        DIR* dir = ::opendir(bytes.constData());
        if (!dir) {
            // Errors such as a denied permission or too many open files do not mean that the
            // folder is gone: listed() forgets a folder that does not exist, with what is followed
            // below it, and these must not lead to that.
            listing.exists = errno != ENOENT && errno != ENOTDIR;
            return listing;
        }
        listing.listed = true;
        const QString prefix = prefixBelow(folder);
        while (const dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            // Leaves out "." and ".." along with the hidden entries.
            if (name[0] == '.')
                continue;
            bool isFolder = entry->d_type == DT_DIR;
            // Some file systems do not fill in the type. The entry is then asked for without
            // following links, so that a link to a folder is no folder here either, as with
            // DT_DIR.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st { };
                isFolder = ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (!isFolder)
                continue;
            const QString childName = platform::pathString(name);
            if (isBundleName(childName)) {
                // Runs on the background thread, so the catalogued callback must be one that can
                // be called from there.
                if (const QString path = prefix + childName; !catalogued(path))
                    listing.bundles.append(path);
            } else if (withFolders) {
                listing.folders.append(childName);
            }
        }
        ::closedir(dir);
        return listing;
    }
};

// Three sources feed this class through the objects made here: the update timer gathers requests
// to read the places, m_unheard passes folders on to list(), and the repeating refused timer tries
// again for missing watches. The connections have m_context as their receiver, so they end with
// it.
BundleArrivals::BundleArrivals(Callbacks callbacks)
    : m_callbacks(std::move(callbacks))
    , m_context(std::make_unique<QObject>())
    , m_updateTimer(std::make_unique<QTimer>())
    , m_unheard(std::make_unique<UnheardFolders>([this](const QStringList& folders) { list(folders); }))
    , m_refusedTimer(std::make_unique<QTimer>())
{
    m_updateTimer->setSingleShot(true);
    m_updateTimer->setInterval(UpdateDelayMs);
    QObject::connect(m_updateTimer.get(), &QTimer::timeout, m_context.get(), [this] { startUpdate(); });
    m_refusedTimer->setInterval(UnwatchedFolderMs);
    QObject::connect(m_refusedTimer.get(), &QTimer::timeout, m_context.get(), [this] { watchRefusedAgain(); });
}

BundleArrivals::~BundleArrivals()
{
    *m_alive = false;
}

void BundleArrivals::update()
{
    // Requests are gathered: a running timer is not started again, so a stream of calls cannot put
    // the update off for ever. A call during an update is remembered, and apply() starts another
    // one at its end.
    if (m_updating)
        m_updateAgain = true;
    else if (!m_updateTimer->isActive())
        m_updateTimer->start();
}

// Only the trees new to the places are walked: the others are followed by
// the listings of their folders that changed.
void BundleArrivals::startUpdate()
{
    // Stays set until apply() has run on the main thread, so two updates never overlap.
    // m_updateAgain is cleared before the places are read: a request that comes after this reading
    // has them read again.
    m_updating = true;
    m_updateAgain = false;
    Places places = m_callbacks.places();
    QStringList newTrees;
    for (const QString& tree : std::as_const(places.trees)) {
        // Cleaned so that "/a/b/" and "/a/b" are one tree, and so that the keys compare equal to
        // those in m_trees.
        const QString clean = QDir::cleanPath(tree);
        if (!m_trees.contains(clean) && !newTrees.contains(clean))
            newTrees.append(clean);
    }
    // The object may be destroyed while the walk runs. The job therefore carries copies and a weak
    // reference to m_alive, and touches the object only after checking it, back on the main
    // thread. list() and look() do the same.
    platform::onBackground([places, newTrees, alive = std::weak_ptr<bool>(m_alive), this] {
        std::vector<Walked> walked;
        for (const QString& tree : newTrees)
            walked.push_back(Walked::below(tree, FoldersFollowedPerTree));
        platform::onMain([places, walked = std::move(walked), alive, this] {
            if (const auto guard = alive.lock(); guard && *guard)
                apply(places, walked);
        });
    });
}

void BundleArrivals::apply(const Places& places, const std::vector<Walked>& walked)
{
    m_updating = false;
    // With the same places and no tree walked, the roles, watches and counts are still right and
    // are left alone.
    const bool same = places.folders == m_places.folders && places.trees == m_places.trees
        && places.writtenElsewhere == m_places.writtenElsewhere;
    if (same && walked.empty()) {
        if (m_updateAgain)
            update();
        return;
    }
    m_places = places;
    QSet<QString> placeFolders;
    for (const QString& folder : places.folders)
        placeFolders.insert(QDir::cleanPath(folder));
    m_trees.clear();
    for (const QString& tree : places.trees) {
        if (const QString clean = QDir::cleanPath(tree); !m_trees.contains(clean))
            m_trees.append(clean);
    }
    m_writtenElsewhere.clear();
    for (const QString& mountPoint : places.writtenElsewhere)
        m_writtenElsewhere.append(QDir::cleanPath(mountPoint));
    const auto belowATree = [this](const QString& folder) {
        return std::ranges::any_of(m_trees, [&](const QString& tree) { return strictlyBelow(folder, tree); });
    };

    // What the places ask of the folders followed; those they no longer ask
    // for are let go.
    QStringList unwatch;
    QStringList toWatch;
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        // The roles are worked out anew, as one folder can have several: a place can also lie
        // inside a tree, and stays followed for the tree when it is no longer a place.
        Folder& state = it->second;
        state.place = placeFolders.contains(it->first);
        state.treeRoot = m_trees.contains(it->first);
        state.inTree = belowATree(it->first);
        if (!state.place && !state.treeRoot && !state.inTree) {
            release(it->first, state, unwatch);
            it = m_folders.erase(it);
            continue;
        }
        // Places and roots are watched whatever the tree's count says. A tree folder that was past
        // the limit and now becomes a place gets its watch here.
        if ((state.place || state.treeRoot) && !state.watched) {
            state.watched = true;
            toWatch.append(it->first);
        }
        // Three reasons to compare dates: a tree folder past the limit on watches, a folder the
        // kernel refused a watch, and one on a mount where others write. The last two can be
        // watched and dated at once, so a folder is not simply one or the other.
        const bool dated = (state.inTree && !state.watched) || m_refused.count(it->first) || writtenElsewhere(it->first);
        if (dated != state.dated) {
            state.dated = dated;
            if (dated)
                m_unheard->add(it->first);
            else
                m_unheard->remove(it->first);
        }
        ++it;
    }
    // The new places and roots: watched, and looked at by their dates where
    // others write (listed at their first look).
    const auto addPlace = [&](const QString& folder, bool root) {
        const auto [it, added] = m_folders.try_emplace(folder);
        if (!added)
            return;
        Folder& state = it->second;
        state.place = !root;
        state.treeRoot = root;
        state.inTree = belowATree(folder);
        state.watched = true;
        toWatch.append(folder);
        if (writtenElsewhere(folder)) {
            state.dated = true;
            m_unheard->add(folder);
        }
    };
    for (const QString& folder : std::as_const(placeFolders))
        addPlace(folder, false);
    for (const QString& tree : std::as_const(m_trees))
        addPlace(tree, true);
    // Counted afresh, as the trees, roles and watches may have changed above, and release() took
    // its folders off against the new list of trees. admit() relies on these counts for the walked
    // folders below.
    m_treeCounts.clear();
    for (const auto& [folder, state] : m_folders)
        count(folder, state, 1);

    // The folders of the trees walked for the first time. (The bundles in
    // them are the crawl's.)
    for (const Walked& tree : walked) {
        if (!m_trees.contains(tree.tree))
            continue;
        for (const auto& [folder, stamp] : tree.folders) {
            if (m_folders.count(folder))
                continue;
            if (!admit(folder, toWatch))
                break;
            // With the stamp of the walk rather than one taken now: a bundle that came between the
            // walk and this moment would otherwise be part of the first known state and go
            // unnoticed.
            if (const Folder& state = m_folders[folder]; state.dated)
                m_unheard->add(folder, stamp);
        }
    }
    if (m_stream)
        m_stream->removePaths(unwatch);
    watch(toWatch);
    for (const QString& mountPoint : std::as_const(m_writtenElsewhere)) {
        const bool followed = std::ranges::any_of(m_folders, [&](const auto& entry) {
            return entry.second.dated && isSubpathOfPath(entry.first, mountPoint, Qt::CaseSensitive);
        });
        if (followed && m_told.insert(mountPoint).second)
            LGLogInfo("Bundles written onto %@ from elsewhere are looked for by their folders' dates every %@ "
                      "seconds: inotify hears only what this computer writes there",
                mountPoint, QString::number(UnwatchedFolderMs / 1000));
    }
    if (m_updateAgain)
        update();
}

bool BundleArrivals::admit(const QString& folder, QStringList& toWatch)
{
    // Answers false, with nothing added, when no tree holding the folder has room. In nested trees
    // room in one is enough. A tree with FoldersPerTree watched folders but fewer than
    // FoldersFollowedPerTree in all still takes the folder, dated instead of watched. Just the
    // flags are set here: the caller passes toWatch to watch() and sees that m_unheard gets a
    // dated folder, apply() with the walk's stamp and listed() through the listing that follows.
    bool room = false;
    bool watchRoom = false;
    QString fullTree;
    for (const QString& tree : std::as_const(m_trees)) {
        if (!strictlyBelow(folder, tree))
            continue;
        const TreeCount& counted = m_treeCounts[tree];
        room = room || counted.folders < FoldersFollowedPerTree;
        watchRoom = watchRoom || counted.watched < FoldersPerTree;
        // When there is no room for a watch, each tree holding the folder is full, so fullTree is
        // set by the time tellPastWatches() needs it.
        if (counted.watched >= FoldersPerTree)
            fullTree = tree;
    }
    if (!room)
        return false;
    Folder& state = m_folders[folder];
    state.inTree = true;
    state.watched = watchRoom;
    state.dated = !watchRoom || writtenElsewhere(folder);
    count(folder, state, 1);
    if (state.watched)
        toWatch.append(folder);
    else
        tellPastWatches(fullTree);
    return true;
}

void BundleArrivals::tellPastWatches(const QString& tree)
{
    if (m_told.insert(tree).second)
        LGLogInfo("%@ holds more than %@ folders: those past its first %@ are looked at by their dates in turn "
                  "instead of watched",
            tree, QString::number(FoldersPerTree), QString::number(FoldersPerTree));
}

void BundleArrivals::count(const QString& folder, const Folder& state, int step)
{
    // A step of 1 adds the folder to each tree it lies below, and -1 takes it off again. The state
    // must be the one it was counted with: had watched been reset first, the tree would keep
    // counting a watch that is gone. release() therefore counts before it clears the state.
    if (!state.inTree)
        return;
    for (const QString& tree : std::as_const(m_trees)) {
        if (strictlyBelow(folder, tree)) {
            TreeCount& counted = m_treeCounts[tree];
            counted.folders += step;
            counted.watched += state.watched ? step : 0;
        }
    }
}

void BundleArrivals::release(const QString& folder, Folder& state, QStringList& unwatch)
{
    // The entry stays in m_folders for the caller to erase, and the path is only collected, so
    // that the caller can take many folders off the stream in one call.
    if (state.watched)
        unwatch.append(folder);
    if (state.dated)
        m_unheard->remove(folder);
    m_refused.erase(folder);
    count(folder, state, -1);
    state = {};
}

void BundleArrivals::forget(const QString& folder)
{
    QStringList unwatch;
    const auto let = [&](std::map<QString, Folder>::iterator it) {
        // Places and tree roots stay although they are gone from the disk, as they are still asked
        // for; apply() lets them go once they no longer are.
        if (it->second.place || it->second.treeRoot)
            return std::next(it);
        release(it->first, it->second, unwatch);
        return m_folders.erase(it);
    };
    if (const auto found = m_folders.find(folder); found != m_folders.end())
        let(found);
    const QString prefix = prefixBelow(folder);
    // The keys are sorted, so what lies below the folder is one unbroken run. For "/a" the prefix
    // "/a/" takes in "/a/b" and "/a/b/c" but not "/ab".
    for (auto it = m_folders.lower_bound(prefix); it != m_folders.end() && it->first.startsWith(prefix);)
        it = let(it);
    if (m_stream)
        m_stream->removePaths(unwatch);
}

bool BundleArrivals::writtenElsewhere(const QString& path) const
{
    return std::ranges::any_of(m_writtenElsewhere,
        [&](const QString& mountPoint) { return isSubpathOfPath(path, mountPoint, Qt::CaseSensitive); });
}

void BundleArrivals::watch(const QStringList& folders)
{
    if (folders.isEmpty())
        return;
    // The stream is made with the first folders to watch and extended from then on. In both cases
    // followUnwatched() has to come after, to pick up the folders that got no watch.
    if (m_stream) {
        m_stream->addPaths(folders);
        followUnwatched();
        return;
    }
    ESEvents::Options options;
    options.latency = kFolderLatency;
    // The folders alone, each reported as a whole when its entries change.
    options.ignoreEventsFromSubDirectories = true;
    options.creationFlags = ESEvents::UseCFTypes;
    // With the flags cleared, the next apply() that finds the places changed asks for the places
    // and tree roots again, and so makes another attempt at a stream.
    const auto noStream = [this](const QString& reason) {
        LGLogWarn("Bundles copied in are found by the next crawl only: %@", reason);
        for (auto& [folder, state] : m_folders)
            state.watched = false;
    };
    try {
        auto stream = ESEvents::create(
            folders,
            [this](ESEvents&, const ESEvent& event) {
                folderChanged(event.path());
                // A folder set up again (its events lost) may have found no watch left.
                if (event.mustRescanSubDirectories())
                    followUnwatched();
            },
            options);
        if (!stream) {
            noStream(stream.error());
            return;
        }
        m_stream = std::move(stream).value();
        followUnwatched();
    } catch (const std::invalid_argument& e) {
        noStream(QString::fromUtf8(e.what()));
    }
}

// The folders the kernel gave no watch are looked at by their dates instead,
// listed first: a bundle may have come since.
void BundleArrivals::followUnwatched()
{
    if (!m_stream)
        return;
    QStringList refused;
    for (const QString& folder : m_stream->incompletePaths()) {
        // A folder already in m_refused is passed over, so this can be called after each change of
        // the stream without listing the same folders again.
        const auto found = m_folders.find(folder);
        if (found == m_folders.end() || !m_refused.insert(folder).second)
            continue;
        // Just the flag is set: list() below sees it and takes a stamp before reading the folder,
        // and listed() gives both to m_unheard. Dates taken separately could miss a bundle that
        // came in between.
        found->second.dated = true;
        refused.append(folder);
    }
    if (refused.isEmpty())
        return;
    // Told once until watchRefusedAgain() finds no refused folder left and resets the flag.
    if (!std::exchange(m_toldUnwatched, true))
        LGLogWarn("Bundles copied into %@ (and %@ other folders) are looked for by their folders' dates every %@ "
                  "seconds: no inotify watch is left for these folders",
            refused.first(), QString::number(refused.size() - 1), QString::number(UnwatchedFolderMs / 1000));
    list(refused);
    if (!m_refusedTimer->isActive())
        m_refusedTimer->start();
}

// Watched again, in turn, as long as the kernel grants watches; what came
// into a folder meanwhile is looked at once.
void BundleArrivals::watchRefusedAgain()
{
    QStringList again;
    while (m_stream && !m_refused.empty() && InotifyHub::shared().canWatchMore()
        && m_stream->watchAgain(*m_refused.begin())) {
        // Copied before the erase, which destroys the element. Each success shortens m_refused, so
        // the loop ends when the set is empty or the first folder gets no watch.
        const QString folder = *m_refused.begin();
        m_refused.erase(m_refused.begin());
        // On a mount where others write, the dates are still needed beside the watch, as inotify
        // does not hear those changes.
        if (const auto found = m_folders.find(folder); found != m_folders.end() && !writtenElsewhere(folder)) {
            found->second.dated = false;
            m_unheard->remove(folder);
        }
        again.append(folder);
    }
    // Listed after the watch is set: a bundle that came earlier is found by the listing, a later
    // one is reported by the watch.
    list(again);
    if (!m_refused.empty())
        return;
    if (std::exchange(m_toldUnwatched, false))
        LGLogInfo("Every folder where bundles are copied in is watched again");
    m_refusedTimer->stop();
}

void BundleArrivals::folderChanged(const QString& folder)
{
    list({ folder });
}

// Each folder is listed once at a time; one that changes while it is listed
// is listed again after.
void BundleArrivals::list(const QStringList& folders)
{
    struct Asked {
        QString folder;
        bool withFolders;
        bool withStamp;
    };
    std::vector<Asked> asked;
    for (const QString& folder : folders) {
        const auto found = m_folders.find(folder);
        if (found == m_folders.end())
            continue;
        // The value in m_listing says whether the folder changed during its listing. Setting it to
        // true is enough, however many changes come: listed() asks for one more listing. Ignoring
        // the change would lose a bundle that came after its part of the folder was read.
        if (const auto listing = m_listing.find(folder); listing != m_listing.end()) {
            listing->second = true;
            continue;
        }
        m_listing.emplace(folder, false);
        const Folder& state = found->second;
        // The folder's roles as they are now go along with the job, as m_folders must not be read
        // from the background. Subfolders are asked for in trees alone; a place outside them is
        // searched for bundles directly in it.
        asked.push_back({ folder, state.treeRoot || state.inTree, state.dated });
    }
    if (asked.empty())
        return;
    platform::onBackground(
        [asked = std::move(asked), catalogued = m_callbacks.catalogued, alive = std::weak_ptr<bool>(m_alive), this] {
            std::vector<Listing> listings;
            listings.reserve(asked.size());
            for (const Asked& folder : asked)
                listings.push_back(Listing::of(folder.folder, folder.withFolders, folder.withStamp, catalogued));
            platform::onMain([listings = std::move(listings), alive, this] {
                if (const auto guard = alive.lock(); guard && *guard)
                    listed(listings);
            });
        });
}

void BundleArrivals::listed(const std::vector<Listing>& listings)
{
    QStringList again;
    QStringList toWatch;
    QStringList toList;
    for (const Listing& listing : listings) {
        // The entry is erased before list() is called again at the end, as list() would otherwise
        // take the folder to be still under way and merely mark it.
        if (const auto listed = m_listing.find(listing.folder); listed != m_listing.end()) {
            if (listed->second)
                again.append(listing.folder);
            m_listing.erase(listed);
        }
        // The folder may have been let go while it was read; its result is then dropped.
        const auto found = m_folders.find(listing.folder);
        if (found == m_folders.end())
            continue;
        if (!listing.exists) {
            forget(listing.folder);
            continue;
        }
        // The stamp was taken because the folder was dated when asked for; it may have got its
        // watch since, and is then not handed back to m_unheard.
        if (listing.stamp && found->second.dated)
            m_unheard->add(listing.folder, *listing.stamp);
        for (const QString& bundle : listing.bundles) {
            // A bundle still being written or catalogued turns up in each listing of its folder.
            // It already has a watch in one of the two maps, and a second one would start its
            // quiet time over.
            if (!m_settling.count(bundle) && !m_followed.count(bundle)) {
                LGLogVerbose("%@ appeared in %@", bundle, listing.folder);
                settle(bundle);
            }
        }
        // A folder that could not be read has an empty list of names, which would make all the
        // folders in it look gone.
        if (!listing.listed || !(found->second.treeRoot || found->second.inTree))
            continue;
        // The folders in it as the listing found them: those gone are let
        // go, those new are followed (and listed once watched or dated, as
        // what came into them meanwhile was seen by neither).
        const QSet<QString> names(listing.folders.cbegin(), listing.folders.cend());
        const QString prefix = prefixBelow(listing.folder);
        QStringList gone;
        for (auto it = m_folders.lower_bound(prefix); it != m_folders.end() && it->first.startsWith(prefix);) {
            const QStringView rest = QStringView(it->first).mid(prefix.size());
            // Visits the direct subfolders without going through all that is below them. With
            // "/a/b", "/a/b/c", "/a/b/d" and "/a/e" followed and "/a" listed, "b" is checked,
            // "/a/b/c" leads to a jump to the first key from "/a/b0" on, and the next one checked
            // is "e".
            if (const qsizetype slash = rest.indexOf(QLatin1Char('/')); slash >= 0) {
                // Below one of its folders: past that folder's tree ('0' sorts right after '/').
                it = m_folders.lower_bound(prefix + rest.left(slash).toString() + QLatin1Char('0'));
                continue;
            }
            if (!names.contains(rest.toString()))
                gone.append(it->first);
            ++it;
        }
        // Let go after the loop, as forget() erases from m_folders and would take away the entries
        // the loop is moving through.
        for (const QString& folder : std::as_const(gone))
            forget(folder);
        for (const QString& name : listing.folders) {
            const QString folder = prefix + name;
            if (m_folders.count(folder))
                continue;
            if (!admit(folder, toWatch))
                break;
            // A whole tree of folders copied in is taken up level by level: each new folder is
            // listed in turn, which finds its subfolders and the bundles in it.
            toList.append(folder);
        }
    }
    // Watched first, then listed, so that no moment is left in which a bundle could come in
    // unseen.
    watch(toWatch);
    list(toList + again);
}

void BundleArrivals::settle(const QString& bundlePath)
{
    // The callback holds the path, not a place in a map: follow() later moves this same object to
    // m_followed, and its callback goes on working there.
    m_settling[bundlePath] = std::make_unique<SettlingBundle>(
        bundlePath, QuietMs, [this, bundlePath] { settled(bundlePath); }, !writtenElsewhere(bundlePath));
}

void BundleArrivals::settled(const QString& bundlePath)
{
    // The same callback serves both stages. A bundle not handed over yet is looked at; one already
    // followed goes to followUp().
    if (!m_followed.count(bundlePath)) {
        look(bundlePath);
        return;
    }
    // Not from within the timer of the watch it may end.
    QMetaObject::invokeMethod(m_context.get(), [this, bundlePath] { followUp(bundlePath); }, Qt::QueuedConnection);
}

void BundleArrivals::look(const QString& bundlePath)
{
    const auto catalogued = m_callbacks.catalogued;
    platform::onBackground([bundlePath, catalogued, alive = std::weak_ptr<bool>(m_alive), this] {
        const FileFacts facts = FileTree::factsOf(bundlePath);
        // Each question is asked only if the one before leaves it open: the catalogue for a folder
        // that exists, the property list for a bundle the catalogue does not know.
        const bool gone = !facts.exists || !facts.isDirectory;
        const bool known = !gone && catalogued(bundlePath);
        const bool complete = !gone && !known && looksComplete(bundlePath);
        platform::onMain([bundlePath, gone, known, complete, alive, this] {
            if (const auto guard = alive.lock(); guard && *guard)
                looked(bundlePath, gone, known, complete);
        });
    });
}

void BundleArrivals::looked(const QString& bundlePath, bool gone, bool catalogued, bool complete)
{
    const auto found = m_settling.find(bundlePath);
    // Two looks can be under way at once. When the first has moved the bundle to m_followed or
    // dropped it, the second finds nothing here to act on.
    if (found == m_settling.end())
        return;
    if (gone) {
        // Should the bundle appear again, the next listing of its folder starts a new watch for
        // it.
        m_settling.erase(found);
        return;
    }
    if (catalogued) {
        // By the crawl, perhaps while it was being written: measured again
        // once its volume watches it.
        follow(bundlePath, true, -1);
        return;
    }
    if (!complete) {
        // Looked at again after its next changes; where they cannot be
        // heard, after its next comparison with the disk, until it is.
        found->second->countLook();
        LGLogVerbose("%@ is not complete yet", bundlePath);
        if (!found->second->watched())
            found->second->remind();
        return;
    }
    LGLogInfo("Cataloguing %@, copied or moved in", bundlePath);
    // Before the hand-over, whose answer looks the bundle up in m_followed. The count of changes
    // is also taken now, so that what is written during the cataloguing counts as a change and has
    // the bundle measured again.
    follow(bundlePath, false, found->second->changes());
    m_callbacks.handOver(bundlePath, [bundlePath, alive = std::weak_ptr<bool>(m_alive), this] {
        const auto guard = alive.lock();
        if (!guard || !*guard)
            return;
        // The answer may come after the bundle was let go. Otherwise taken tells followUp() that
        // the hand-over is done, and the reminder has it look without waiting for another change.
        if (const auto followed = m_followed.find(bundlePath); followed != m_followed.end()) {
            followed->second.taken = true;
            followed->second.watch->remind();
        }
    });
}

// Keeps watching the bundle from the settling ones until its volume does.
void BundleArrivals::follow(const QString& bundlePath, bool taken, int measuredChanges)
{
    // The bundle must be in m_settling, as looked() has just made sure. Its watch is moved, not
    // made anew, so the count of changes goes on and nothing written in between is missed. The old
    // entry is erased once the watch has been moved out.
    const auto found = m_settling.find(bundlePath);
    Followed& followed = m_followed[bundlePath];
    followed.watch = std::move(found->second);
    followed.taken = taken;
    followed.measuredChanges = measuredChanges;
    m_settling.erase(found);
    followed.watch->remind();
}

// After a quiet time or a reminder: the changes seen since the item was last
// measured have it measured again (a change seen later has it measured once
// more); once its volume watches it and nothing changed since, it is left to
// its volume. Where the volume's watches leave it out, it is followed until
// it rests too: the volume's comparisons come less often.
void BundleArrivals::followUp(const QString& bundlePath)
{
    const auto found = m_followed.find(bundlePath);
    if (found == m_followed.end())
        return;
    Followed& followed = found->second;
    // Read before the callback, so that a later change still differs from the number kept. Say a
    // bundle was handed over at 5 changes and now has 7: it is measured again, 7 is kept, and the
    // next follow-up, still at 7, may let it go.
    const int changes = followed.watch->changes();
    const bool changed = changes != followed.measuredChanges;
    const Following state = m_callbacks.follow(bundlePath, changed);
    if (state == Following::NotCatalogued) {
        // Before the hand-over has answered, the catalogue may simply not have it yet, so it is
        // asked again later. After that, a bundle not in the catalogue leaves nothing to follow.
        if (followed.taken)
            m_followed.erase(bundlePath);
        else
            followed.watch->remind();
        return;
    }
    if (changed) {
        LGLogVerbose("%@ changed while it was catalogued: measured again", bundlePath);
        followed.measuredChanges = changes;
    }
    const bool rests
        = state == Following::Watched || (state == Following::LeftUnwatched && followed.watch->resting());
    // A bundle that has just been measured again is kept for at least one more round, even if its
    // volume already watches it.
    if (rests && !changed)
        m_followed.erase(bundlePath);
    else
        followed.watch->remind();
}

bool BundleArrivals::looksComplete(const QString& bundlePath)
{
    // Caches and libraries keep their property list under different names. One that is missing or
    // cut short cannot be read, which tells a pause in the copying from its end.
    const QString plist = bundlePath.endsWith(FolderScanner::CacheExtension) ? BundleLayout::CacheInfoPlist
                                                                             : BundleLayout::SettingsPlist;
    return platform::readPropertyList(QDir(bundlePath).filePath(plist)).ok();
}

QStringList BundleArrivals::watchedFolders() const
{
    QStringList folders;
    for (const auto& [folder, state] : m_folders) {
        // Folders the kernel refused are among these, as their watched flag stays set;
        // unwatchedFolders() names them as well.
        if (state.watched)
            folders.append(folder);
    }
    return folders;
}

QStringList BundleArrivals::unwatchedFolders() const
{
    // Tree folders past FoldersPerTree are not included: no watch was ever asked for them.
    return QStringList(m_refused.cbegin(), m_refused.cend());
}

QStringList BundleArrivals::settlingBundles() const
{
    QStringList bundles;
    for (const auto& [path, bundle] : m_settling)
        bundles.append(path);
    return bundles;
}

QStringList BundleArrivals::followedBundles() const
{
    QStringList bundles;
    for (const auto& [path, followed] : m_followed)
        bundles.append(path);
    return bundles;
}

int BundleArrivals::looksAt(const QString& bundlePath) const
{
    const auto found = m_settling.find(bundlePath);
    // Counts the looks that found the bundle incomplete, as looked() adds one in that case alone.
    // 0 also stands for a bundle that is not settling, such as one already followed.
    return found == m_settling.end() ? 0 : found->second->looks();
}

} // namespace qy
