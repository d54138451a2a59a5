/*
 * Looks through folder trees with FolderWalk, for bundles in the background and for dates or sizes
 * on the caller's thread. scanForBundles queues an operation that runs findBundles; each bundle
 * path goes from a walk thread to the main thread and there to the delegate, if scanner and
 * delegate still exist. The walks differ mainly in their visitor, which may run on several threads
 * at once, so what it gathers is atomic or behind a mutex.
 */
#include "volumes/folder_scanner.h"

#include "logging/log.h"
#include "platform/dispatch.h"
#include "platform/operation_queue.h"
#include "volumes/folder_scanner_delegate.h"
#include "volumes/folder_walk.h"

#include <QCoreApplication>
#include <QFile>
#include <QObject>

#include <cstring>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace qy {

namespace {

bool endsWith(const char* name, size_t length, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    // The length must be greater, not equal: a folder named just .fcpbundle is no bundle, and the
    // start of the compared part never falls before the name.
    return length > n && std::memcmp(name + length - n, suffix, n) == 0;
}

void logUnreadable(const QString& folder, int error)
{
    LGLogWarn("Cannot read folder %@: %@", folder, QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

std::shared_ptr<FolderScanner> FolderScanner::create()
{
    return std::shared_ptr<FolderScanner>(new FolderScanner);
}

FolderScanner::FolderScanner()
    : m_queue(
        std::make_unique<platform::OperationQueue>(QStringLiteral("Folder scanner"), MaxConcurrentScans))
    , m_context(std::make_unique<QObject>())
{
    if (auto* app = QCoreApplication::instance(); app && m_context->thread() != app->thread())
        m_context->moveToThread(app->thread());
    m_queue->observeOperationCount(m_context.get(), [this](int count) {
        const bool busy = count > 0;
        // exchange gives the value before, so counts 0, 1, 2, 1, 0 call back twice: true at the
        // first 1 and false at the last 0.
        if (m_scanning.exchange(busy) != busy && m_scanningChanged)
            m_scanningChanged(busy);
    });
}

FolderScanner::~FolderScanner()
{
    m_queue->cancelAllOperations();
    // Members go in reverse order of declaration, which would leave m_queue for last; ending it
    // here keeps the context and the callback alive while it shuts down.
    m_queue.reset();
}

void FolderScanner::setDelegate(const std::weak_ptr<FolderScannerDelegate>& delegate)
{
    m_delegate = delegate;
}

void FolderScanner::setScanningChanged(std::function<void(bool)> fn)
{
    m_scanningChanged = std::move(fn);
}

void FolderScanner::scanForBundles(const QString& folder)
{
    std::weak_ptr<FolderScanner> weak = weak_from_this();
    m_queue->addOperation([weak, folder](platform::Operation& operation) {
        findBundles(
            folder,
            [weak](const QString& bundle) {
                platform::onMain([weak, bundle] {
                    // The strong reference is taken on the main thread only, so a walk thread
                    // never holds the last one and never runs the destructor.
                    if (auto scanner = weak.lock())
                        scanner->sendToDelegate(bundle);
                });
            },
            [&operation] { return operation.isCancelled(); });
    });
}

void FolderScanner::cancelScan()
{
    m_queue->cancelAllOperations();
}

void FolderScanner::sendToDelegate(const QString& bundlePath)
{
    LGLogVerbose("Manual scan found %@", bundlePath);
    if (auto delegate = m_delegate.lock())
        delegate->folderScannerFoundBundle(*this, bundlePath);
}

bool FolderScanner::isBundleName(const char* name)
{
    const size_t length = std::strlen(name);
    return endsWith(name, length, ".fcpbundle") || endsWith(name, length, ".fcpcache");
}

void FolderScanner::findBundles(const QString& folder, const std::function<void(const QString&)>& found,
    const std::function<bool()>& cancelled)
{
    FolderWalk::Options options;
    options.cancelled = cancelled;
    options.unreadable = logUnreadable;
    FolderWalk::walk(
        folder,
        [&found](const FolderWalk::Entry& entry) {
            if (!entry.isFolder())
                return FolderWalk::Verdict::Skip;
            if (!isBundleName(entry.name))
                return FolderWalk::Verdict::Enter;
            found(entry.filePath());
            // Skipping leaves bundles inside bundles unreported. The root is not shown to the
            // visitor, so a scan started on a bundle does look inside it.
            return FolderWalk::Verdict::Skip;
        },
        options);
}

QDateTime FolderScanner::lastModified(const QString& folder)
{
    std::mutex mutex;
    struct timespec newest { };
    bool any = false;
    FolderWalk::Options options;
    options.unreadable = logUnreadable;
    FolderWalk::walk(
        folder,
        [&](const FolderWalk::Entry& entry) {
            if (!entry.isFolder())
                return FolderWalk::Verdict::Skip;
            struct stat st { };
            if (::fstatat(entry.folderFd, entry.name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                std::lock_guard lock(mutex);
                const auto& m = st.st_mtim;
                // The first folder is taken whatever its time, so dates before 1970, with negative
                // seconds, are not lost to the zero start value.
                if (!any || m.tv_sec > newest.tv_sec
                    || (m.tv_sec == newest.tv_sec && m.tv_nsec > newest.tv_nsec))
                    newest = m;
                any = true;
            }
            return FolderWalk::Verdict::Enter;
        },
        options);
    if (!any)
        return {};
    // Nanoseconds are cut to whole milliseconds: 12 s and 345678901 ns give 12345.
    return QDateTime::fromMSecsSinceEpoch(qint64(newest.tv_sec) * 1000 + newest.tv_nsec / 1000000);
}

uint64_t FolderScanner::folderSize(const QString& folder)
{
    std::atomic<uint64_t> total = 0;
    std::mutex mutex;
    std::set<std::pair<dev_t, ino_t>> linked; // files with several names, counted once
    FolderWalk::Options options;
    options.unreadable = logUnreadable;
    FolderWalk::walk(
        folder,
        [&](const FolderWalk::Entry& entry) {
            if (entry.isFolder())
                return FolderWalk::Verdict::Enter;
            if (entry.type == DT_LNK)
                return FolderWalk::Verdict::Skip;
            struct stat st { };
            if (::fstatat(entry.folderFd, entry.name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return FolderWalk::Verdict::Skip;
            if (st.st_nlink > 1) {
                std::lock_guard lock(mutex);
                // A file of 10 bytes with three names here shows st_nlink 3 each time: the first
                // adds 10, the other two find the pair present and add nothing. The device is part
                // of the pair because inode numbers repeat between file systems.
                if (!linked.emplace(st.st_dev, st.st_ino).second)
                    return FolderWalk::Verdict::Skip;
            }
            total += uint64_t(st.st_size);
            return FolderWalk::Verdict::Skip;
        },
        options);
    return total;
}

} // namespace qy
