// Prints the cost of a log call below the level (time and allocations) and
// the rate of asynchronous messages through the file and console loggers.

#include "logging/lg_file_logger.h"
#include "logging/lg_tty_logger.h"
#include "logging/log.h"
#include "logging/log_file_manager.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Replaces the global operator new to count allocations, then measures two costs: a log call that
// the level filters out, and messages delivered through one logger at a time. The counter is
// atomic because any thread may allocate.
std::atomic<long> gAllocations { 0 };

} // namespace

void* operator new(std::size_t size)
{
    ++gAllocations;
    // malloc(0) may return null, which would look like a failure here, so an empty request takes
    // one byte.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    // Memory from the operator new above comes from malloc, so it has to go back through free.
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

void disabledCall()
{
    constexpr long calls = 100'000'000;
    qy::gLogLevel = qy::LogLevelDefault;
    const QString path = QStringLiteral("/some/library.fcpbundle");
    // Read after the path is built, so that setup does not count towards the calls.
    const long before = gAllocations;
    QElapsedTimer timer;
    timer.start();
    for (long i = 0; i < calls; ++i)
        LGLogVerbose("Scanning %@ (%ld)", path, i);
    const double ns = double(timer.nsecsElapsed()) / double(calls);
    std::printf("call below the level: %.2f ns, %ld allocations in %ld calls\n", ns, gAllocations - before, calls);
}

void throughput(const char* name, const std::shared_ptr<qy::LGLogger>& logger)
{
    constexpr int messages = 300'000;
    qy::gLogLevel = qy::LogLevelDefault;
    qy::gLogAsync = true;
    qy::LGLog::addLogger(logger);
    qy::LGLog::flushLog();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < messages; ++i)
        LGLogInfo("Scanned event %d of library %@", i, QStringLiteral("Holiday.fcpbundle"));
    // The calls only queue their messages, so the clock is read after the flush to include their
    // delivery. At 0.60 s for 300,000 messages the rate is 500,000 per second.
    qy::LGLog::flushLog();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // Taken out again so that the next run does not feed this logger too.
    qy::LGLog::removeLogger(logger);
    qy::LGLog::flushLog();
    std::printf("%s: %.0f messages per second (%d in %.2f s)\n", name, messages / seconds, messages, seconds);
}

} // namespace

int main()
{
    disabledCall();

    QTemporaryDir dir;
    auto manager = std::make_shared<qy::LogFileManager>(dir.path(), QStringLiteral("bench.log"));
    auto fileLogger = std::make_shared<qy::LGFileLogger>(manager);
    fileLogger->setMaximumFileSize(0);
    throughput("file logger", fileLogger);

    // Discarding the output keeps a terminal's drawing speed out of the figure.
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    throughput("console logger (to /dev/null)", std::make_shared<qy::LGTTYLogger>(devNull));
    ::close(devNull);
    return 0;
}
