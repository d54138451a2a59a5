/*
 * Forks a child for each kind of crash, installs the crash log writer in it, and then checks from
 * the parent how the child died and which log it left. The two processes share only the folder
 * path and the exit status, so the parent has to wait for the child before it looks for the log.
 */
#include "platform/crash_log_writer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace qy::platform {
namespace {

// Grows the stack until it overflows (the limit only stops a compiler that
// sees through it).
volatile int gDepthLimit = 1 << 30;
// The addition after the recursive call keeps this from being a tail call, so each level holds its
// own frame of at least 4096 bytes. With an 8 MiB stack, fewer than 2,048 levels fit.
int overflow(int depth)
{
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth > gDepthLimit)
        return frame[0];
    return overflow(depth + 1) + frame[0];
}

struct CrashCase {
    const char* name;
    int signal;
    void (*crash)();
};

// A child that crashes on purpose dies of its signal and leaves a log that
// the next launch can read.
TEST(CrashLogWriter, AProcessThatCrashesLeavesALogAndStillDiesOfItsSignal)
{
    const CrashCase cases[] = {
        { "segmentation fault", SIGSEGV, [] { raise(SIGSEGV); } },
        { "abort", SIGABRT, [] { abort(); } },
        { "stack overflow", SIGSEGV, [] { overflow(0); } },
    };
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // Not created here, so the writer has to make the folder itself.
        const QString folder = dir.filePath(QStringLiteral("CrashReports"));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Installed after the fork, so the test runner keeps its own signal handling.
            installCrashLogWriter(folder, QStringLiteral("Quillory"), QStringLiteral("1.2.3"));
            c.crash();
            // Reached only if the crash did not kill the child. _exit runs no destructors, so the
            // child cannot delete the parent's temporary folder, and the normal exit then fails
            // the WIFSIGNALED check.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.signal);

        const QStringList logs = QDir(folder).entryList({ QStringLiteral("Quillory_*.crash") }, QDir::Files);
        ASSERT_EQ(logs.size(), 1);
        EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^Quillory_\d{4}-\d\d-\d\d-\d{6}\.crash$)")).match(logs[0]).hasMatch())
            << logs[0].toStdString();
        QFile log(QDir(folder).filePath(logs[0]));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        EXPECT_TRUE(text.startsWith(QStringLiteral("**********\n\nQuillory 1.2.3\n"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Signal: SIG"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Backtrace:\n")));
        EXPECT_GT(text.count(QLatin1Char('\n')), 6) << "no frames in the backtrace";
    }
}

} // namespace
} // namespace qy::platform
