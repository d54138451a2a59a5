#include "platform/appearance.h"
#include "platform/operation_queue.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

bool writeProcFile(const char* path, const QByteArray& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size();
    if (fd >= 0)
        ::close(fd);
    return written;
}

// A test's child process started with QY_TEST_OWN_USER_NAMESPACE runs in a
// user namespace of its own, still root in it: its limits of inotify watches
// and instances (user.max_inotify_watches) are then its own to lower, without
// touching those of the system and of the tests running beside it. Only a
// process of one thread may enter one: before anything starts a thread.
void enterOwnUserNamespace()
{
    const QByteArray uid = QByteArray::number(geteuid());
    const QByteArray gid = QByteArray::number(getegid());
    if (::unshare(CLONE_NEWUSER) != 0 || !writeProcFile("/proc/self/setgroups", "deny")
        || !writeProcFile("/proc/self/uid_map", "0 " + uid + " 1")
        || !writeProcFile("/proc/self/gid_map", "0 " + gid + " 1")) {
        std::perror("cannot enter a user namespace of its own");
        std::exit(77);
    }
}

} // namespace

// Every test executable runs inside a QApplication so that event loops,
// queued notifications and widgets behave as in the application.
int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty("QY_TEST_OWN_USER_NAMESPACE"))
        enterOwnUserNamespace();
    ::testing::InitGoogleTest(&argc, argv);
    // Catalogues, templates, re-link files and Trash go to a home of the
    // test's own, never into the home of whoever runs the tests.
    // A test's child processes share it.
    std::optional<QTemporaryDir> home;
    if (qEnvironmentVariableIsEmpty("QY_TEST_HOME")) {
        home.emplace(QDir::tempPath() + QStringLiteral("/QuilloryTestHome-XXXXXX"));
        qputenv("QY_TEST_HOME", QFile::encodeName(home->path()));
        for (const char* variable : { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" })
            qputenv(variable, QFile::encodeName(home->filePath(QString::fromLatin1(variable))));
    }
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QuilloryTests"));
    // Widgets look as they do in the application, in the pictures too.
    qy::platform::useDarkAppearance(app);
    const int result = RUN_ALL_TESTS();
    // Work the tests left on queues stops while everything it may use is
    // still there. Work that does not stop is a fault of its own.
    const QStringList busy
        = qy::platform::OperationQueue::closeAll(std::chrono::steady_clock::now() + std::chrono::minutes(2));
    if (!busy.isEmpty()) {
        std::fprintf(
            stderr, "Operations still running at the end of the tests on: %s\n", qPrintable(busy.join(", ")));
        std::fflush(stderr);
        std::_Exit(result != 0 ? result : 1);
    }
    // Work still posted to the main thread may hold the last reference to a
    // catalogue, whose objects would be destroyed while the application
    // object's own clean-up holds the posted-event lock: it would wait on itself.
    QCoreApplication::removePostedEvents(nullptr);
    return result;
}
