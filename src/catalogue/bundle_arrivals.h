#pragma once

#include "catalogue/unheard_folders.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class QObject;
class QTimer;

namespace qy {

class ESEvents;
class SettlingBundle;

// Notices the library and cache bundles that appear where bundles are kept:
// in the folders that hold catalogued bundles, and anywhere in the sources'
// folder trees (bundles themselves and hidden folders left out). A bundle
// copied or moved there is watched until it is whole: it holds its property
// list (a library's "Settings.plist", a cache's "Info.plist") and nothing in
// it has changed for a few seconds, longer than a copy pauses between two
// files (where no inotify watch hears it, it is compared with the disk
// instead, until it is complete). A bundle whose folder came before its
// files is looked at again as they come.
//
// The folders are watched with inotify, a tree's first FoldersPerTree in the
// order of its walk. Where inotify does not tell, a folder is looked at by
// its dates in turn instead (UnheardFolders): a tree's folders past its
// watches, a folder whose watch the kernel refuses (the user's other
// applications hold every inotify watch; it is watched again once a watch can
// be had), and every folder on a file system other machines write too (a
// share, a FUSE mount), whose watches hear only what this machine writes. A
// folder whose dates moved is listed, as one whose watch reported a change.
// A copy that pauses longer gets its bundle catalogued early; the bundle
// stays watched here until its volume's watches are in place, and the
// changes seen meanwhile have its item measured again, so that it ends as the
// disk holds it (where its volume has no watch for it, until the comparisons
// found it unchanged for a while). A catalogued library that was only
// renamed is left to follow itself. The periodic crawl stays the safety net:
// this notices within seconds (a minute or so for the folders looked at by
// their dates) what the crawl would find in minutes.
//
// The places are asked for again whenever update() is called (the
// catalogue's bundles or sources changed); a tree new to them is walked once
// in the background, and from then on followed by the listings of its
// folders that changed: a folder made in it is watched or looked at as it
// comes, one removed or renamed is let go. Main thread.
class BundleArrivals {
public:
    struct Places {
        QStringList folders; // watched for the bundles in them
        QStringList trees; // watched, with their folders, for the bundles anywhere in them
        // The mount points of file systems other machines write too: the
        // places below them are looked at by their dates as well.
        QStringList writtenElsewhere;
    };
    // How far the item of a bundle handed over is: catalogued, and then
    // watched whole by its volume, or listed by it and left out, whole or in
    // part, by the limit of watches (or on a file system others write).
    enum class Following { NotCatalogued, Catalogued, Watched, LeftUnwatched };
    struct Callbacks {
        std::function<Places()> places;
        // Whether the bundle at the path is catalogued already, also under
        // another path it was renamed from. Called off the main thread.
        std::function<bool(const QString& bundlePath)> catalogued;
        // Catalogues the bundle; taken is called once that is done (or not
        // done, for a bundle not to be catalogued).
        std::function<void(const QString& bundlePath, std::function<void()> taken)> handOver;
        // How far the bundle's item is; with measure set, a catalogued item
        // is measured again, whole.
        std::function<Following(const QString& bundlePath, bool measure)> follow;
    };
    // Folders of one tree watched at most; its others are looked at by their dates.
    static constexpr int FoldersPerTree = 2000;
    // Folders of one tree followed at most, watched or looked at; the crawl
    // covers the rest.
    static constexpr int FoldersFollowedPerTree = 100000;
    // No change in a bundle for this long, and it is whole.
    static constexpr int QuietMs = 2000;
    static constexpr int UpdateDelayMs = 200;
    // How often the folders inotify does not hear are looked at, as far as
    // their budget goes, and those refused a watch are watched again where
    // the kernel grants it.
    static constexpr int UnwatchedFolderMs = UnheardFolders::TurnMs;

    explicit BundleArrivals(Callbacks callbacks);
    ~BundleArrivals();
    BundleArrivals(const BundleArrivals&) = delete;
    BundleArrivals& operator=(const BundleArrivals&) = delete;

    // Asks for the places again, soon (requests coalesce).
    void update();
    // The folders watched now, those refused a watch among them.
    QStringList watchedFolders() const;
    // The folders whose watch the kernel refused, looked at in turn instead.
    QStringList unwatchedFolders() const;
    // Every folder looked at by its dates.
    const UnheardFolders& unheardFolders() const { return *m_unheard; }
    // The bundles waiting to settle or to be complete.
    QStringList settlingBundles() const;
    // How many times the bundle was looked at after it settled; 0 when it is
    // not waiting.
    int looksAt(const QString& bundlePath) const;
    // The bundles handed over and watched until their volumes watch them.
    QStringList followedBundles() const;

    // Whether the bundle holds what its item is read from.
    static bool looksComplete(const QString& bundlePath);

private:
    // What the places ask of a folder, and how it is followed.
    struct Folder {
        bool place = false; // beside catalogued bundles
        bool treeRoot = false;
        bool inTree = false; // below a tree's root
        bool watched = false; // given to the stream
        bool dated = false; // looked at by its dates
    };
    struct TreeCount {
        int folders = 0; // followed below the root
        int watched = 0;
    };
    struct Walked;
    struct Listing;

    void startUpdate();
    void apply(const Places& places, const std::vector<Walked>& walked);
    void folderChanged(const QString& folder);
    void list(const QStringList& folders);
    void listed(const std::vector<Listing>& listings);
    // Follows a folder found below a tree's root; false where its trees are full.
    bool admit(const QString& folder, QStringList& toWatch);
    // Lets the folder go, and what is below it, as far as only a tree asked for them.
    void forget(const QString& folder);
    void release(const QString& folder, Folder& state, QStringList& unwatch);
    void count(const QString& folder, const Folder& state, int step);
    bool writtenElsewhere(const QString& path) const;
    void watch(const QStringList& folders);
    void settle(const QString& bundlePath);
    void settled(const QString& bundlePath);
    void look(const QString& bundlePath);
    void looked(const QString& bundlePath, bool gone, bool catalogued, bool complete);
    void follow(const QString& bundlePath, bool taken, int measuredChanges);
    void followUp(const QString& bundlePath);
    void followUnwatched();
    void watchRefusedAgain();
    void tellPastWatches(const QString& tree);

    Callbacks m_callbacks;
    std::unique_ptr<QObject> m_context; // for hops back from background work
    std::unique_ptr<QTimer> m_updateTimer;
    bool m_updating = false;
    bool m_updateAgain = false;
    std::unique_ptr<ESEvents> m_stream;
    // Every folder followed, by path: a folder's subtree sorts right after it.
    std::map<QString, Folder> m_folders;
    Places m_places; // as last applied
    QStringList m_trees;
    std::map<QString, TreeCount> m_treeCounts;
    QStringList m_writtenElsewhere;
    std::unique_ptr<UnheardFolders> m_unheard;
    // Folders listed now, and whether they changed again meanwhile.
    std::map<QString, bool> m_listing;
    std::set<QString> m_refused; // watches the kernel refused
    std::unique_ptr<QTimer> m_refusedTimer;
    bool m_toldUnwatched = false;
    std::set<QString> m_told; // trees past their watches and shares, said once in the log
    std::map<QString, std::unique_ptr<SettlingBundle>> m_settling;
    struct Followed {
        std::unique_ptr<SettlingBundle> watch;
        bool taken = false; // the catalogue is done with the hand-over
        int measuredChanges = 0; // the changes seen when its item was last measured
    };
    std::map<QString, Followed> m_followed;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace qy
