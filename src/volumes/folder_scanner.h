#pragma once

#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace qy {

namespace platform {
class OperationQueue;
}

class FolderScannerDelegate;

// Scans folder trees for Final Cut Pro library bundles (".fcpbundle") and
// cache bundles (".fcpcache") on background operations, at most three scans at
// once, and tells its delegate of each bundle on the main thread. A scan
// never enters a bundle, never follows a symbolic link and stays on the file
// system of the folder it was given; folders it cannot read are logged and
// skipped. `scanning` is true, as the main thread sees it, while any scan is
// queued or running.
//
// Made and used on the main thread; held by a shared pointer (the scans hold
// it weakly: results of a scanner that is gone go nowhere).
class FolderScanner : public std::enable_shared_from_this<FolderScanner> {
public:
    static constexpr int MaxConcurrentScans = 3;
    static inline const QString LibraryExtension = QStringLiteral(".fcpbundle");
    static inline const QString CacheExtension = QStringLiteral(".fcpcache");

    static std::shared_ptr<FolderScanner> create();
    ~FolderScanner();
    FolderScanner(const FolderScanner&) = delete;
    FolderScanner& operator=(const FolderScanner&) = delete;

    void setDelegate(const std::weak_ptr<FolderScannerDelegate>& delegate);
    bool scanning() const { return m_scanning; }
    // Called on the main thread whenever `scanning` changes.
    void setScanningChanged(std::function<void(bool)> fn);

    // Queues one scan of the folder.
    void scanForBundles(const QString& folder);
    // Cancels every queued or running scan; a running one stops before the
    // next folder it would list.
    void cancelScan();

    // The walk of one scan, on the calling thread (and its own workers):
    // found gets each bundle's path, from any worker; the walk ends early
    // once cancelled answers true.
    static void findBundles(const QString& folder, const std::function<void(const QString&)>& found,
        const std::function<bool()>& cancelled = {});
    // Whether a folder of that name is a library or cache bundle.
    static bool isBundleName(const char* name);

    // The newest modification date among the folders below folder (neither
    // files nor the folder itself count); invalid when there is none.
    static QDateTime lastModified(const QString& folder);
    // The logical size of the files below folder: symbolic links are not
    // followed nor counted, folders count nothing themselves, a file with
    // several names counts once, and other file systems mounted inside are
    // left out. 0 for an empty or unreadable folder.
    static uint64_t folderSize(const QString& folder);

private:
    FolderScanner();
    void sendToDelegate(const QString& bundlePath);

    std::unique_ptr<platform::OperationQueue> m_queue;
    std::unique_ptr<QObject> m_context; // main-thread receiver of the count changes
    std::weak_ptr<FolderScannerDelegate> m_delegate;
    std::function<void(bool)> m_scanningChanged;
    std::atomic<bool> m_scanning = false;
};

} // namespace qy
