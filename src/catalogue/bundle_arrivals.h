#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

class QObject;
class QTimer;

namespace qy {

class ESEvents;
class SettlingBundle;

// Notices the library and cache bundles that appear where bundles are kept:
// in the folders that hold catalogued bundles, and anywhere in the sources'
// folder trees (bundles themselves and hidden folders left out). A bundle
// copied or moved there is watched until nothing in it has changed for a
// moment, and handed over once it holds its property list (a library's
// "Settings.plist", a cache's "Info.plist"): a bundle whose folder came
// before its files is looked at again as they come, and never handed over
// half-written. A catalogued library that was only renamed is left to follow
// itself. The periodic crawl stays the safety net: this notices within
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
    struct Callbacks {
        std::function<Places()> places;
        // Whether the bundle at the path is catalogued already, also under
        // another path it was renamed from. Called off the main thread.
        std::function<bool(const QString& bundlePath)> catalogued;
        std::function<void(const QString& bundlePath)> handOver;
    };
    // Folders of one tree watched at most; the crawl covers the rest.
    static constexpr int FoldersPerTree = 2000;
    static constexpr int QuietMs = 400;
    static constexpr int UpdateDelayMs = 200;

    explicit BundleArrivals(Callbacks callbacks);
    ~BundleArrivals();
    BundleArrivals(const BundleArrivals&) = delete;
    BundleArrivals& operator=(const BundleArrivals&) = delete;

    // Asks for the places again, soon (requests coalesce).
    void update();
    // The folders watched now.
    QStringList watchedFolders() const;
    // The bundles waiting to settle or to be complete.
    QStringList settlingBundles() const;
    // How many times the bundle was looked at after it settled; 0 when it is
    // not waiting.
    int looksAt(const QString& bundlePath) const;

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
    void look(const QString& bundlePath);
    void looked(const QString& bundlePath, bool gone, bool catalogued, bool complete);
    bool inTree(const QString& folder) const;

    Callbacks m_callbacks;
    std::unique_ptr<QObject> m_context; // for hops back from background work
    std::unique_ptr<QTimer> m_updateTimer;
    bool m_updating = false;
    bool m_updateAgain = false;
    std::unique_ptr<ESEvents> m_stream;
    QSet<QString> m_watched;
    QStringList m_trees;
    std::map<QString, int> m_treeFolders; // folders watched per tree
    std::map<QString, std::unique_ptr<SettlingBundle>> m_settling;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace qy
