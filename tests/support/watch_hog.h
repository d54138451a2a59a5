#pragma once

#include "support/event_loop.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qy::test {

// Another process of the same user holding its inotify watches, as a file
// manager, an editor or a sync client of the user's does: it watches folders
// it makes below a folder until the kernel refuses one more (ENOSPC), gives a
// few of them back and holds the rest until it is ended. The watches are
// counted per user and user namespace, so the process is this one's own
// child, of the same user in the same namespace.
class WatchHog {
public:
    static constexpr int MaxLeft = 64;

    // left: the watches it gives back once it holds all it can (at most MaxLeft).
    WatchHog(const QString& folder, int left)
    {
        int report[2];
        int hold[2];
        if (left < 0 || left > MaxLeft || ::pipe2(report, O_CLOEXEC) != 0)
            return;
        if (::pipe2(hold, O_CLOEXEC) != 0) {
            ::close(report[0]);
            ::close(report[1]);
            return;
        }
        const QByteArray base = QFile::encodeName(folder);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(report[0]);
            ::close(hold[1]);
            holdWatches(base.constData(), left, report[1], hold[0]);
        }
        ::close(report[1]);
        ::close(hold[0]);
        m_hold = hold[1];
        if (m_pid > 0) {
            pollfd answer { report[0], POLLIN, 0 };
            int held = 0;
            if (::poll(&answer, 1, DeadlineMs) == 1 && ::read(report[0], &held, sizeof held) == sizeof held)
                m_held = held;
        }
        ::close(report[0]);
    }
    ~WatchHog() { end(); }
    WatchHog(const WatchHog&) = delete;
    WatchHog& operator=(const WatchHog&) = delete;

    // The watches it holds; 0 when it could not take them.
    int held() const { return m_held; }

    // The process ends: its watches are the user's to have again.
    void end()
    {
        if (m_hold >= 0)
            ::close(m_hold);
        m_hold = -1;
        if (m_pid > 0) {
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
        }
        m_pid = -1;
    }

private:
    // In the child of a process with threads: system calls only.
    [[noreturn]] static void holdWatches(const char* folder, int left, int report, int hold)
    {
        const int instance = ::inotify_init1(IN_CLOEXEC);
        char path[4096];
        const size_t base = std::strlen(folder);
        if (instance < 0 || base + 16 > sizeof path)
            ::_exit(2);
        std::memcpy(path, folder, base);
        path[base] = '/';
        int last[MaxLeft] = {};
        int taken = 0;
        for (;; ++taken) {
            char digits[16];
            int count = 0;
            for (unsigned value = unsigned(taken); count == 0 || value > 0; value /= 10)
                digits[count++] = char('0' + value % 10);
            size_t at = base + 1;
            while (count > 0)
                path[at++] = digits[--count];
            path[at] = 0;
            if (::mkdir(path, 0700) != 0 && errno != EEXIST)
                ::_exit(3);
            const int watch = ::inotify_add_watch(instance, path, IN_CREATE);
            if (watch < 0) {
                if (errno == ENOSPC)
                    break;
                ::_exit(4);
            }
            if (left > 0)
                last[taken % left] = watch;
        }
        for (int n = 0; n < left && n < taken; ++n)
            ::inotify_rm_watch(instance, last[n]);
        const int held = taken > left ? taken - left : 0;
        if (::write(report, &held, sizeof held) != sizeof held)
            ::_exit(5);
        ::close(report);
        // Until the test closes its end of the pipe, or ends itself.
        char byte;
        while (::read(hold, &byte, 1) < 0 && errno == EINTR) { }
        ::_exit(0);
    }

    pid_t m_pid = -1;
    int m_hold = -1; // closing it ends the process
    int m_held = 0;
};

} // namespace qy::test
