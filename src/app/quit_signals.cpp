/*
 * Turns SIGTERM, SIGINT and SIGHUP into a call from the Qt event loop: the handler writes the
 * signal's number into one end of a socket pair, and a notifier on the other end reads it there,
 * where logging and the callback are free of the limits on signal handlers.
 */
#include "app/quit_signals.h"

#include "logging/log.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace qy {

namespace {

int gSignalPipe[2] = { -1, -1 };

// Async-signal-safe: only writes the signal number to the pipe.
void onSignal(int number)
{
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[0], &byte, 1);
}

} // namespace

void QuitSignals::install(std::function<void()> quit)
{
    // A second call keeps the first callback. After a failed socketpair the ends are still -1, so
    // a later call tries again.
    if (gSignalPipe[0] != -1)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) {
        LGLogError("Cannot watch the quit signals: %@", QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    auto* notifier = new QSocketNotifier(gSignalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [quit = std::move(quit)] {
        char byte = 0;
        if (::read(gSignalPipe[1], &byte, 1) == 1) {
            LGLogInfo("Quitting on signal %@", QString::number(int(byte)));
            quit();
        }
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : { SIGTERM, SIGINT, SIGHUP })
        ::sigaction(number, &action, nullptr);
}

} // namespace qy
