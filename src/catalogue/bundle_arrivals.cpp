#include "catalogue/bundle_arrivals.h"

#include "catalogue/settling_bundle.h"
#include "foundation/string_helpers.h"
#include "logging/log.h"
#include "model/bundle_layout.h"
#include "model/file_tree.h"
#include "platform/dispatch.h"
#include "platform/property_list.h"
#include "volumes/folder_scanner.h"
#include "volumes/folder_walk.h"
#include "watching/es_events.h"
#include "watching/inotify_hub.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <mutex>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>

namespace qy {

namespace {

// Changes within this time of each other are looked at together.
constexpr double kFolderLatency = 0.2;

bool isBundleName(const QString& name)
{
    return name.endsWith(FolderScanner::LibraryExtension) || name.endsWith(FolderScanner::CacheExtension);
}

} // namespace

// What a walk below a folder found: the folders to watch (bundles and hidden
// folders left out) and the bundles.
struct BundleArrivals::Walked {
    QStringList folders;
    QStringList bundles;

    // Walks below root, root itself not counted, taking at most budget folders.
    static Walked below(const QString& root, int budget)
    {
        Walked walked;
        std::mutex mutex;
        FolderWalk::walk(root,
            [&](const FolderWalk::Entry& entry) {
                if (!entry.isFolder() || entry.name[0] == '.')
                    return FolderWalk::Verdict::Skip;
                std::lock_guard lock(mutex);
                if (FolderScanner::isBundleName(entry.name)) {
                    walked.bundles.append(entry.filePath());
                    return FolderWalk::Verdict::Skip;
                }
                if (walked.folders.size() >= budget)
                    return FolderWalk::Verdict::Stop;
                walked.folders.append(entry.filePath());
                return FolderWalk::Verdict::Enter;
            },
            {});
        return walked;
    }
};

BundleArrivals::BundleArrivals(Callbacks callbacks)
    : m_callbacks(std::move(callbacks))
    , m_context(std::make_unique<QObject>())
    , m_updateTimer(std::make_unique<QTimer>())
{
    m_updateTimer->setSingleShot(true);
    m_updateTimer->setInterval(UpdateDelayMs);
    QObject::connect(m_updateTimer.get(), &QTimer::timeout, m_context.get(), [this] { startUpdate(); });
    m_unwatchedTimer = std::make_unique<QTimer>();
    m_unwatchedTimer->setInterval(UnwatchedFolderMs);
    QObject::connect(
        m_unwatchedTimer.get(), &QTimer::timeout, m_context.get(), [this] { lookAtUnwatched(); });
}

BundleArrivals::~BundleArrivals()
{
    *m_alive = false;
}

void BundleArrivals::update()
{
    if (m_updating)
        m_updateAgain = true;
    else if (!m_updateTimer->isActive())
        m_updateTimer->start();
}

void BundleArrivals::startUpdate()
{
    m_updating = true;
    m_updateAgain = false;
    Places places = m_callbacks.places();
    platform::onBackground([places, alive = std::weak_ptr<bool>(m_alive), this] {
        Walked walked;
        for (const QString& tree : places.trees)
            walked.folders.append(Walked::below(tree, FoldersPerTree).folders);
        platform::onMain([places, walked, alive, this] {
            if (const auto guard = alive.lock(); guard && *guard)
                apply(places, walked);
        });
    });
}

void BundleArrivals::apply(const Places& places, const Walked& walked)
{
    m_updating = false;
    const QStringList treesBefore = std::exchange(m_trees, {});
    m_treeFolders.clear();
    QSet<QString> wanted;
    for (const QString& folder : places.folders)
        wanted.insert(QDir::cleanPath(folder));
    for (const QString& tree : places.trees) {
        m_trees.append(QDir::cleanPath(tree));
        wanted.insert(m_trees.last());
    }
    for (const QString& folder : walked.folders) {
        wanted.insert(folder);
        for (const QString& tree : std::as_const(m_trees)) {
            if (isSubpathOfPath(folder, tree, Qt::CaseSensitive))
                ++m_treeFolders[tree];
        }
    }
    QStringList gone;
    for (const QString& folder : std::as_const(m_watched)) {
        if (!wanted.contains(folder))
            gone.append(folder);
    }
    if (m_stream)
        m_stream->removePaths(gone);
    for (const QString& folder : gone)
        m_watched.remove(folder);
    QStringList added;
    for (const QString& folder : std::as_const(wanted)) {
        if (!m_watched.contains(folder))
            added.append(folder);
    }
    watch(added);
    // A folder new in a tree watched before came there since: it and what
    // it holds are looked at as any arrival. (The bundles that were there
    // before a tree was watched are the crawl's.)
    for (const QString& folder : std::as_const(added)) {
        for (const QString& tree : treesBefore) {
            if (folder != tree && isSubpathOfPath(folder, tree, Qt::CaseSensitive)) {
                folderChanged(folder);
                break;
            }
        }
    }
    if (m_updateAgain)
        update();
}

void BundleArrivals::watch(const QStringList& folders)
{
    if (folders.isEmpty())
        return;
    for (const QString& folder : folders)
        m_watched.insert(folder);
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
            LGLogWarn("Bundles copied in are found by the next crawl only: %@", stream.error());
            m_watched.clear();
            return;
        }
        m_stream = std::move(stream).value();
        followUnwatched();
    } catch (const std::invalid_argument& e) {
        LGLogWarn("Bundles copied in are found by the next crawl only: %@", e.what());
        m_watched.clear();
    }
}

// The folders the kernel gave no watch are looked at in turn instead.
void BundleArrivals::followUnwatched()
{
    const QStringList unwatched = m_stream ? m_stream->incompletePaths() : QStringList();
    if (unwatched.isEmpty() || m_unwatchedTimer->isActive())
        return;
    if (!std::exchange(m_toldUnwatched, true))
        LGLogInfo(
            "Bundles copied into %@ (and %@ other folders) are looked for every %@ seconds: no inotify watch "
            "is left for these folders",
            unwatched.first(), QString::number(unwatched.size() - 1),
            QString::number(UnwatchedFolderMs / 1000));
    m_unwatchedTimer->start();
}

void BundleArrivals::lookAtUnwatched()
{
    if (m_lookingAtUnwatched || !m_stream)
        return;
    QStringList unwatched = m_stream->incompletePaths();
    // Watched again, in turn, as long as the kernel grants watches; what
    // came into a folder meanwhile is looked at once.
    while (!unwatched.isEmpty() && InotifyHub::shared().canWatchMore()
        && m_stream->watchAgain(unwatched.first())) {
        m_unwatchedStamps.erase(unwatched.first());
        folderChanged(unwatched.takeFirst());
    }
    if (unwatched.isEmpty()) {
        LGLogInfo("Every folder where bundles are copied in is watched again");
        m_unwatchedTimer->stop();
        m_unwatchedStamps.clear();
        m_toldUnwatched = false;
        return;
    }
    m_lookingAtUnwatched = true;
    platform::onBackground([unwatched, alive = std::weak_ptr<bool>(m_alive), this] {
        std::vector<std::pair<QString, Stamp>> stamps;
        stamps.reserve(size_t(unwatched.size()));
        for (const QString& folder : unwatched) {
            struct stat st { };
            Stamp stamp {};
            if (::stat(QFile::encodeName(folder).constData(), &st) == 0)
                stamp = { qint64(st.st_ino), qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                    qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec };
            stamps.emplace_back(folder, stamp);
        }
        platform::onMain([stamps = std::move(stamps), alive, this] {
            if (const auto guard = alive.lock(); guard && *guard)
                unwatchedLooked(stamps);
        });
    });
}

void BundleArrivals::unwatchedLooked(const std::vector<std::pair<QString, Stamp>>& stamps)
{
    m_lookingAtUnwatched = false;
    // A folder looked at for the first time is listed too: a bundle may have
    // come since its watch was refused.
    const std::map<QString, Stamp> before = std::exchange(m_unwatchedStamps, {});
    for (const auto& [folder, stamp] : stamps) {
        if (!m_watched.contains(folder))
            continue;
        const auto found = before.find(folder);
        if (found == before.end() || found->second != stamp)
            folderChanged(folder);
        m_unwatchedStamps.emplace(folder, stamp);
    }
}

bool BundleArrivals::inTree(const QString& folder) const
{
    for (const QString& tree : m_trees) {
        if (isSubpathOfPath(folder, tree, Qt::CaseSensitive))
            return true;
    }
    return false;
}

void BundleArrivals::folderChanged(const QString& folder)
{
    const bool tree = inTree(folder);
    const QSet<QString> watched = m_watched;
    const auto catalogued = m_callbacks.catalogued;
    platform::onBackground([folder, tree, watched, catalogued, alive = std::weak_ptr<bool>(m_alive), this] {
        Walked found;
        for (const FileTree::Entry& entry : FileTree::children(folder, false)) {
            if (!entry.facts.isDirectory)
                continue;
            const QString path = QDir(folder).filePath(entry.name);
            if (isBundleName(entry.name)) {
                if (!catalogued(path))
                    found.bundles.append(path);
            } else if (tree && !watched.contains(path)) {
                // A folder copied or moved in: it and what it holds.
                Walked below = Walked::below(path, FoldersPerTree);
                found.folders.append(path);
                found.folders.append(below.folders);
                for (const QString& bundle : std::as_const(below.bundles)) {
                    if (!catalogued(bundle))
                        found.bundles.append(bundle);
                }
            }
        }
        platform::onMain([folder, found, alive, this] {
            if (const auto guard = alive.lock(); guard && *guard)
                listed(folder, found);
        });
    });
}

void BundleArrivals::listed(const QString& folder, const Walked& walked)
{
    QStringList added;
    for (const QString& path : walked.folders) {
        if (m_watched.contains(path))
            continue;
        bool room = false;
        for (const QString& tree : std::as_const(m_trees)) {
            if (isSubpathOfPath(path, tree, Qt::CaseSensitive) && m_treeFolders[tree] < FoldersPerTree) {
                ++m_treeFolders[tree];
                room = true;
            }
        }
        if (room)
            added.append(path);
    }
    watch(added);
    // Listed again now that they are watched: what came into them meanwhile
    // was seen by neither.
    for (const QString& path : std::as_const(added))
        folderChanged(path);
    for (const QString& bundle : walked.bundles) {
        if (!m_settling.count(bundle) && !m_followed.count(bundle)) {
            LGLogVerbose("%@ appeared in %@", bundle, folder);
            settle(bundle);
        }
    }
}

void BundleArrivals::settle(const QString& bundlePath)
{
    m_settling[bundlePath]
        = std::make_unique<SettlingBundle>(bundlePath, QuietMs, [this, bundlePath] { settled(bundlePath); });
}

void BundleArrivals::settled(const QString& bundlePath)
{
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
    if (found == m_settling.end())
        return;
    if (gone) {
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
    follow(bundlePath, false, found->second->changes());
    m_callbacks.handOver(bundlePath, [bundlePath, alive = std::weak_ptr<bool>(m_alive), this] {
        const auto guard = alive.lock();
        if (!guard || !*guard)
            return;
        if (const auto followed = m_followed.find(bundlePath); followed != m_followed.end()) {
            followed->second.taken = true;
            followed->second.watch->remind();
        }
    });
}

// Keeps watching the bundle from the settling ones until its volume does.
void BundleArrivals::follow(const QString& bundlePath, bool taken, int measuredChanges)
{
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
    const int changes = followed.watch->changes();
    const bool changed = changes != followed.measuredChanges;
    const Following state = m_callbacks.follow(bundlePath, changed);
    if (state == Following::NotCatalogued) {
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
    if (rests && !changed)
        m_followed.erase(bundlePath);
    else
        followed.watch->remind();
}

bool BundleArrivals::looksComplete(const QString& bundlePath)
{
    const QString plist = bundlePath.endsWith(FolderScanner::CacheExtension) ? BundleLayout::CacheInfoPlist
                                                                             : BundleLayout::SettingsPlist;
    return platform::readPropertyList(QDir(bundlePath).filePath(plist)).ok();
}

QStringList BundleArrivals::watchedFolders() const
{
    QStringList folders(m_watched.cbegin(), m_watched.cend());
    folders.sort();
    return folders;
}

QStringList BundleArrivals::unwatchedFolders() const
{
    QStringList folders = m_stream ? m_stream->incompletePaths() : QStringList();
    folders.sort();
    return folders;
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
    return found == m_settling.end() ? 0 : found->second->looks();
}

} // namespace qy
