#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <map>
#include <memory>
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
// files (where no inotify watch is left for it, it is compared with the disk
// instead, until it is complete). A bundle whose folder came before its
// files is looked at again as they come. A folder whose watch the kernel
// refuses (the user's other applications hold every inotify watch) is looked
// at every few seconds instead, its dates telling when its entries changed,
// and watched again once a watch can be had. A copy that pauses longer gets its
// bundle catalogued early; the bundle stays watched here until its volume's
// watches are in place, and the changes seen meanwhile have its item
// measured again, so that it ends as the disk holds it (where its volume has
// no watch for it, until the comparisons found it unchanged for a while). A
// catalogued library that was only renamed is left to
// follow itself. The periodic crawl stays the safety net: this notices within
// seconds what the crawl would find in minutes.
//
// The folders to watch are asked for again whenever update() is called (the
// catalogue's bundles or sources changed); trees are walked in the
// background, each up to a number of folders. Main thread.
class BundleArrivals {
public:
    struct Places {
        QStringList folders; // watched for the bundles in them
        QStringList trees; // watched, with their folders, for the bundles anywhere in them
    };
    // How far the item of a bundle handed over is: catalogued, and then
    // watched whole by its volume, or listed by it and left out, whole or in
    // part, by the limit of watches.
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
    // Folders of one tree watched at most; the crawl covers the rest.
    static constexpr int FoldersPerTree = 2000;
    // No change in a bundle for this long, and it is whole.
    static constexpr int QuietMs = 2000;
    static constexpr int UpdateDelayMs = 200;
    // How often the folders left unwatched are looked at.
    static constexpr int UnwatchedFolderMs = 3000;

    explicit BundleArrivals(Callbacks callbacks);
    ~BundleArrivals();
    BundleArrivals(const BundleArrivals&) = delete;
    BundleArrivals& operator=(const BundleArrivals&) = delete;

    // Asks for the places again, soon (requests coalesce).
    void update();
    // The folders watched now, those looked at instead among them.
    QStringList watchedFolders() const;
    // The folders whose watch the kernel refused, looked at in turn instead.
    QStringList unwatchedFolders() const;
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
    struct Walked;

    void startUpdate();
    void apply(const Places& places, const Walked& walked);
    void folderChanged(const QString& folder);
    void listed(const QString& folder, const Walked& walked);
    void watch(const QStringList& folders);
    void settle(const QString& bundlePath);
    void settled(const QString& bundlePath);
    void look(const QString& bundlePath);
    void looked(const QString& bundlePath, bool gone, bool catalogued, bool complete);
    void follow(const QString& bundlePath, bool taken, int measuredChanges);
    void followUp(const QString& bundlePath);
    bool inTree(const QString& folder) const;
    void followUnwatched();
    void lookAtUnwatched();
    // A folder's entries as its dates tell: inode, modification and change times.
    using Stamp = std::array<qint64, 3>;
    void unwatchedLooked(const std::vector<std::pair<QString, Stamp>>& stamps);

    Callbacks m_callbacks;
    std::unique_ptr<QObject> m_context; // for hops back from background work
    std::unique_ptr<QTimer> m_updateTimer;
    bool m_updating = false;
    bool m_updateAgain = false;
    std::unique_ptr<ESEvents> m_stream;
    QSet<QString> m_watched;
    QStringList m_trees;
    std::map<QString, int> m_treeFolders; // folders watched per tree
    std::unique_ptr<QTimer> m_unwatchedTimer;
    std::map<QString, Stamp> m_unwatchedStamps; // as last looked at
    bool m_lookingAtUnwatched = false;
    bool m_toldUnwatched = false;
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
