/*
 * Lists a folder tree with several threads that share one stack of folders still to list. walk
 * makes a Walk whose run lists the root on the calling thread, then has that thread and the extra
 * workers take folders from the stack; list shows the entries to the visitor and pushes the
 * folders it wants entered. m_mutex guards the stack, the busy count and the stop flag, and is not
 * held while a folder is read. The visitor and the callbacks can therefore run on several threads
 * at once, and run joins its workers before it returns.
 */
#include "volumes/folder_walk.h"

#include "platform/folder_listing.h"
#include "platform/operation_queue.h"
#include "platform/path_bytes.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy {

namespace {

constexpr size_t kBufferSize = 64 * 1024;


unsigned char typeFromMode(mode_t mode)
{
    if (S_ISDIR(mode))
        return DT_DIR;
    if (S_ISREG(mode))
        return DT_REG;
    if (S_ISLNK(mode))
        return DT_LNK;
    if (S_ISFIFO(mode))
        return DT_FIFO;
    if (S_ISSOCK(mode))
        return DT_SOCK;
    if (S_ISCHR(mode))
        return DT_CHR;
    return S_ISBLK(mode) ? DT_BLK : DT_UNKNOWN;
}

QByteArray joined(const QByteArray& folder, const char* name)
{
    QByteArray path;
    path.reserve(folder.size() + qsizetype(std::strlen(name)) + 1);
    path.append(folder);
    if (!path.endsWith('/'))
        path.append('/');
    path.append(name);
    return path;
}

// The folders still to list and the workers' shared state.
class Walk {
public:
    Walk(const FolderWalk::Visitor& visit, const FolderWalk::Options& options)
        : m_visit(visit)
        , m_options(options)
        , m_operation(platform::Operation::current())
    {
    }

    bool run(const QByteArray& root, int threads)
    {
        // Unlike the folders in visitFolder, the root is opened without O_NOFOLLOW, so it may be a
        // link to a folder.
        const int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st { };
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            reportUnreadable(root, errno);
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        m_device = st.st_dev;
        std::vector<char> buffer(kBufferSize);
        m_buffer = &buffer;
        if (!list(fd, root))
            return false;
        std::vector<std::thread> workers;
        // Counts from 1 since the calling thread works too: 4 threads mean 3 new ones. m_device
        // and the first folders are set before they start.
        for (int i = 1; i < threads; ++i)
            workers.emplace_back([this] { work(); });
        work();
        for (auto& worker : workers)
            worker.join();
        return !m_stopped;
    }

private:
    void work()
    {
        std::vector<char> buffer(kBufferSize);
        m_buffer = &buffer;
        for (;;) {
            QByteArray folder;
            {
                std::unique_lock lock(m_mutex);
                // An empty stack alone is not the end, since a busy worker may still push folders;
                // the walk is over once none is busy.
                m_wake.wait(lock, [this] { return m_stopped || !m_pending.empty() || m_busy == 0; });
                if (m_stopped || m_pending.empty())
                    break;
                folder = std::move(m_pending.back());
                m_pending.pop_back();
                ++m_busy;
            }
            // Asked without the lock, since stop takes the same mutex and one thread cannot lock a
            // std::mutex twice.
            if (cancelled())
                stop();
            else
                visitFolder(folder);
            std::lock_guard lock(m_mutex);
            if (--m_busy == 0 && m_pending.empty())
                m_wake.notify_all();
        }
        std::lock_guard lock(m_mutex);
        m_wake.notify_all();
    }

    void visitFolder(const QByteArray& folder)
    {
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // Replaced by a link or removed while the walk ran: nothing to list.
            if (errno != ELOOP && errno != ENOTDIR && errno != ENOENT)
                reportUnreadable(folder, errno);
            return;
        }
        struct stat st { };
        if (m_options.stayOnFileSystem && (::fstat(fd, &st) != 0 || st.st_dev != m_device)) {
            ::close(fd);
            return;
        }
        list(fd, folder);
    }

    // Lists the open folder (and closes it); answers false when stopped.
    bool list(int fd, const QByteArray& folder)
    {
        std::vector<char>& buffer = *m_buffer;
        std::vector<QByteArray> found;
        bool stopped = false;
        const int error = platform::listFolder(fd, buffer.data(), buffer.size(), [&](const platform::ListedEntry& d) {
            if (d.d_name[0] == '.' && (d.d_name[1] == 0 || (d.d_name[1] == '.' && d.d_name[2] == 0)))
                return true;
            // The entry points to the open descriptor, the folder and the listing's name, so a
            // visitor must copy what it keeps: fd is closed below.
            FolderWalk::Entry entry { fd, &folder, d.d_name, d.d_type, d.d_ino };
            // Some file systems do not give the type in the listing; an entry that then cannot be
            // looked up is passed over without a visit.
            if (entry.type == DT_UNKNOWN) {
                struct stat st { };
                if (::fstatat(fd, d.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    return true;
                entry.type = typeFromMode(st.st_mode);
            }
            const FolderWalk::Verdict verdict = m_visit(entry);
            if (verdict == FolderWalk::Verdict::Stop) {
                stopped = true;
                return false;
            }
            // Enter counts for folders only. Paths are gathered here first, so the mutex is taken
            // once per folder, not per entry.
            if (verdict == FolderWalk::Verdict::Enter && entry.type == DT_DIR)
                found.push_back(joined(folder, d.d_name));
            return true;
        });
        if (stopped) {
            ::close(fd);
            stop();
            return false;
        }
        // A listing that fails partway is reported, but subfolders found before the failure are
        // still queued and the walk goes on.
        if (error != 0)
            reportUnreadable(folder, error);
        ::close(fd);
        if (!found.empty()) {
            std::lock_guard lock(m_mutex);
            for (auto& path : found)
                m_pending.push_back(std::move(path));
            m_wake.notify_all();
        }
        return true;
    }

    // Asked of every folder before it is listed, on whichever worker lists it.
    bool cancelled() const
    {
        return (m_operation && m_operation->isCancelled()) || (m_options.cancelled && m_options.cancelled());
    }

    void stop()
    {
        std::lock_guard lock(m_mutex);
        // Workers look at the flag between folders, so others finish the listing they are in and
        // the visitor can still be called after a Stop.
        m_stopped = true;
        m_wake.notify_all();
    }

    void reportUnreadable(const QByteArray& folder, int error)
    {
        if (m_options.unreadable)
            m_options.unreadable(platform::pathString(folder), error);
    }

    const FolderWalk::Visitor& m_visit;
    const FolderWalk::Options& m_options;
    // The operation the walk runs in (on the calling thread): the workers
    // end with it.
    const platform::Operation* m_operation;
    dev_t m_device = 0;
    static thread_local std::vector<char>* m_buffer;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<QByteArray> m_pending; // a stack: deep folders first keeps it short
    // Workers holding a folder from the stack. Raised in the same locked step that takes the
    // folder, so no worker sees an empty stack and zero while work remains.
    int m_busy = 0;
    bool m_stopped = false;
};

thread_local std::vector<char>* Walk::m_buffer = nullptr;

} // namespace

bool FolderWalk::Entry::isFolder() const
{
    return type == DT_DIR;
}

QByteArray FolderWalk::Entry::path() const
{
    return joined(*folder, name);
}

QString FolderWalk::Entry::filePath() const
{
    return platform::pathString(path());
}

bool FolderWalk::walk(const QString& root, const Visitor& visit, const Options& options)
{
    int threads = options.threads;
    // hardware_concurrency may answer 0 when the number is unknown, which becomes 1; 32 becomes 8.
    if (threads <= 0)
        threads = std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
    Walk walk(visit, options);
    return walk.run(platform::pathBytes(root), threads);
}

} // namespace qy
