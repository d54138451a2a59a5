/*
 * Mirrors a real folder at a mount point by speaking the kernel's FUSE protocol directly over
 * /dev/fuse. The constructor starts a thread and then mounts; the thread polls for requests, reads
 * them one by one and answers each from the backing folder with ordinary system calls. Requests
 * name files by node number, which a table of relative paths turns back into real ones. Only that
 * thread touches the tables once it runs, so they need no lock. Teardown unmounts, wakes the
 * thread through a pipe, joins it and closes the descriptors.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy::test {

// A folder shown at a mount point through FUSE under a file-system type of
// the test's choosing (a share, e.g. "fuse.sshfs"), so that the mount table
// names that type the way it names a real share. Read-only but for opening
// files for writing; locks are the kernel's own, as on a share that does not
// pass them on. Needs root and /dev/fuse; answered by a thread of the test
// until destroyed, one request at a time, each after the delay asked for (a
// share over a slow link).
class ServedMount {
public:
    // Failure leaves mounted() false rather than throwing, so a test has to ask it before using
    // the point. The subtype comes without its prefix: "sshfs" is mounted as "fuse.sshfs".
    ServedMount(const QString& folder, const QString& point, const QString& subtype,
        std::chrono::milliseconds delay = {})
        : m_folder(QFile::encodeName(folder))
        , m_point(QFile::encodeName(point))
        , m_delay(delay)
    {
        m_paths.push_back(QByteArray()); // the root, node 1
        m_fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (m_fd < 0 || ::pipe2(m_stop, O_CLOEXEC) != 0)
            return;
        // Started before the mount, so that someone is there to answer the kernel's opening
        // FUSE_INIT. The root's path must already be in the table by now.
        m_thread = std::thread([this] { serve(); });
        // rootmode is octal: 40000 is S_IFDIR. Without allow_other in the options, the kernel lets
        // in only processes of user 0.
        const QByteArray options = "fd=" + QByteArray::number(m_fd) + ",rootmode=40000,user_id=0,group_id=0";
        const QByteArray type = "fuse." + subtype.toLatin1();
        m_mounted = ::mount("server:/share", m_point.constData(), type.constData(), MS_NOSUID | MS_NODEV,
                        options.constData())
            == 0;
    }
    ~ServedMount()
    {
        // Detaching succeeds even while files below the point are still open. The thread still
        // runs here and can answer what the unmount asks.
        if (m_mounted)
            ::umount2(m_point.constData(), MNT_DETACH);
        if (m_thread.joinable()) {
            (void)!::write(m_stop[1], "x", 1);
            // The thread polls and reads these descriptors, so they may be closed only after it
            // has ended.
            m_thread.join();
        }
        for (int fd : { m_fd, m_stop[0], m_stop[1] }) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    ServedMount(const ServedMount&) = delete;
    ServedMount& operator=(const ServedMount&) = delete;

    bool mounted() const { return m_mounted; }
    // The depth of the deepest path looked up (1 for an entry of the root).
    int deepestLookup() const { return m_deepest; }

private:
    void serve()
    {
        // 65536 + 16384 = 81920 bytes: the kernel refuses a read whose buffer could not hold its
        // headers and a write of max_write bytes.
        std::vector<char> buffer(kMaxWrite + 4 * 4096);
        for (;;) {
            pollfd fds[] = { { m_fd, POLLIN, 0 }, { m_stop[0], POLLIN, 0 } };
            // After EINTR both revents are still zero, so the loop falls through to another poll.
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents)
                return;
            if (!(fds[0].revents & POLLIN))
                continue;
            const ssize_t size = ::read(m_fd, buffer.data(), buffer.size());
            if (size < 0) {
                // ENOENT here means the request was withdrawn before it could be read, not that a
                // file is missing.
                if (errno == EINTR || errno == EAGAIN || errno == ENOENT)
                    continue;
                return; // ENODEV: the mount is gone
            }
            // Requests queue behind this sleep, so delays add up: three requests at 50 ms take at
            // least 150 ms.
            if (m_delay.count() > 0)
                std::this_thread::sleep_for(m_delay);
            if (size_t(size) >= sizeof(fuse_in_header))
                answer(*reinterpret_cast<const fuse_in_header*>(buffer.data()),
                    buffer.data() + sizeof(fuse_in_header));
        }
    }

    void reply(const fuse_in_header& in, int error, const void* data = nullptr, size_t size = 0)
    {
        fuse_out_header out {};
        // The kernel takes one reply per write, with len covering header and data. Errors go out
        // negated and without data.
        out.len = uint32_t(sizeof out + (error ? 0 : size));
        out.error = -error;
        out.unique = in.unique;
        std::vector<char> message(out.len);
        std::memcpy(message.data(), &out, sizeof out);
        if (!error && size)
            std::memcpy(message.data() + sizeof out, data, size);
        (void)!::write(m_fd, message.data(), message.size());
    }

    // Sends the bytes of the structure as they are. A plain int, such as errno, picks the overload
    // above instead, since a non-template wins an equal match.
    template <typename T> void reply(const fuse_in_header& in, const T& value)
    {
        reply(in, 0, &value, sizeof value);
    }

    // An unknown node gives an empty path, on which the system calls fail with ENOENT, and that
    // becomes the reply.
    QByteArray backing(uint64_t node) const
    {
        return node >= 1 && node <= m_paths.size() ? m_folder + m_paths[node - 1] : QByteArray();
    }

    // Numbers are positions in m_paths plus one: the first path looked up gets 2 and sits at index
    // 1. Entries are kept even when the kernel forgets a node, so a number keeps its path.
    uint64_t nodeFor(const QByteArray& path)
    {
        const auto [found, added] = m_nodes.try_emplace(path, m_paths.size() + 1);
        if (added)
            m_paths.push_back(path);
        return found->second;
    }

    static fuse_attr attributes(const struct stat& st, uint64_t node)
    {
        fuse_attr attr {};
        // The node stands in for the real inode number, so two hard links to one file show
        // different inodes here.
        attr.ino = node;
        attr.size = uint64_t(st.st_size);
        attr.blocks = uint64_t(st.st_blocks);
        attr.atime = uint64_t(st.st_atim.tv_sec);
        attr.mtime = uint64_t(st.st_mtim.tv_sec);
        attr.ctime = uint64_t(st.st_ctim.tv_sec);
        attr.atimensec = uint32_t(st.st_atim.tv_nsec);
        attr.mtimensec = uint32_t(st.st_mtim.tv_nsec);
        attr.ctimensec = uint32_t(st.st_ctim.tv_nsec);
        attr.mode = st.st_mode;
        attr.nlink = uint32_t(st.st_nlink);
        attr.uid = st.st_uid;
        attr.gid = st.st_gid;
        attr.blksize = 4096;
        return attr;
    }

    void answer(const fuse_in_header& in, const char* arg)
    {
        switch (in.opcode) {
        case FUSE_INIT: {
            const auto& init = *reinterpret_cast<const fuse_init_in*>(arg);
            // With flags left at zero no lock support is announced, which keeps locks inside the
            // kernel.
            fuse_init_out out {};
            out.major = FUSE_KERNEL_VERSION;
            out.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
            out.max_readahead = init.max_readahead;
            out.max_write = kMaxWrite;
            out.time_gran = 1;
            return reply(in, out);
        }
        case FUSE_LOOKUP: {
            const QByteArray path = m_paths[in.nodeid - 1] + '/' + QByteArray(arg);
            // Counted before the lstat, so names that do not exist count too. "/a/b" has depth 2.
            m_deepest = std::max(m_deepest.load(), int(path.count('/')));
            struct stat st;
            if (::lstat((m_folder + path).constData(), &st) != 0)
                return reply(in, errno);
            // The validity times stay zero, so the kernel does not rely on cached names or
            // attributes and asks again.
            fuse_entry_out out {};
            out.nodeid = nodeFor(path);
            out.attr = attributes(st, out.nodeid);
            return reply(in, out);
        }
        case FUSE_GETATTR: {
            struct stat st;
            if (::lstat(backing(in.nodeid).constData(), &st) != 0)
                return reply(in, errno);
            fuse_attr_out out {};
            out.attr = attributes(st, in.nodeid);
            return reply(in, out);
        }
        case FUSE_READLINK: {
            char target[4096];
            const ssize_t size = ::readlink(backing(in.nodeid).constData(), target, sizeof target);
            return size < 0 ? reply(in, errno) : reply(in, 0, target, size_t(size));
        }
        case FUSE_OPEN:
        case FUSE_OPENDIR: {
            const auto& open = *reinterpret_cast<const fuse_open_in*>(arg);
            // Only the access mode is passed on; flags such as O_APPEND are dropped.
            const int flags = in.opcode == FUSE_OPENDIR ? O_RDONLY | O_DIRECTORY : open.flags & O_ACCMODE;
            const int fd = ::open(backing(in.nodeid).constData(), flags | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0)
                return reply(in, errno);
            fuse_open_out out {};
            // The descriptor itself is the handle: reads bring it back, and the release closes it.
            out.fh = uint64_t(fd);
            return reply(in, out);
        }
        case FUSE_READ: {
            const auto& read = *reinterpret_cast<const fuse_read_in*>(arg);
            std::vector<char> data(read.size);
            const ssize_t size = ::pread(int(read.fh), data.data(), data.size(), off_t(read.offset));
            return size < 0 ? reply(in, errno) : reply(in, 0, data.data(), size_t(size));
        }
        case FUSE_READDIR: {
            const auto& read = *reinterpret_cast<const fuse_read_in*>(arg);
            DIR* dir = ::opendir(backing(in.nodeid).constData());
            if (!dir)
                return reply(in, errno);
            std::vector<char> data;
            uint64_t index = 0;
            while (const dirent* entry = ::readdir(dir)) {
                // Offsets count entries: with offset 3 the first three are skipped. The folder is
                // reopened for each request, so this relies on its order staying the same between
                // them.
                if (++index <= read.offset)
                    continue;
                const size_t length = std::strlen(entry->d_name);
                // Records are padded to 8 bytes: a 5-letter name takes 24 + 5 = 29, rounded up to
                // 32.
                const size_t aligned = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + length);
                // The entry that does not fit is left for the next request, which resumes at the
                // last packed record's off. An empty reply ends the listing.
                if (data.size() + aligned > read.size)
                    break;
                std::vector<char> record(aligned, 0);
                fuse_dirent head {};
                head.ino = entry->d_ino;
                head.off = index;
                head.namelen = uint32_t(length);
                head.type = entry->d_type;
                std::memcpy(record.data(), &head, FUSE_NAME_OFFSET);
                std::memcpy(record.data() + FUSE_NAME_OFFSET, entry->d_name, length);
                data.insert(data.end(), record.begin(), record.end());
            }
            ::closedir(dir);
            return reply(in, 0, data.data(), data.size());
        }
        case FUSE_RELEASE:
        case FUSE_RELEASEDIR:
            ::close(int(reinterpret_cast<const fuse_release_in*>(arg)->fh));
            return reply(in, 0);
        case FUSE_FLUSH:
            return reply(in, 0);
        case FUSE_STATFS: {
            fuse_statfs_out out {};
            out.st.bsize = 4096;
            out.st.frsize = 4096;
            out.st.namelen = 255;
            return reply(in, out);
        }
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            return; // no answer expected
        default:
            // Writes end here too: a file can be opened for writing, but its data is refused.
            return reply(in, ENOSYS);
        }
    }

    static constexpr uint32_t kMaxWrite = 64 * 1024;
    QByteArray m_folder;
    QByteArray m_point;
    std::chrono::milliseconds m_delay;
    std::atomic<int> m_deepest { 0 };
    std::vector<QByteArray> m_paths;
    std::map<QByteArray, uint64_t> m_nodes;
    int m_fd = -1;
    int m_stop[2] = { -1, -1 };
    std::thread m_thread;
    bool m_mounted = false;
};

} // namespace qy::test
