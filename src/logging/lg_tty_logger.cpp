#include "logging/lg_tty_logger.h"

#include "logging/lg_log_formatter.h"
#include "logging/lg_log_message.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <sys/uio.h>

namespace qy {

namespace {

// Never destroyed, like the strings below: lines may still be written while
// the process exits.
const QByteArray& processName()
{
    static const auto* name = new QByteArray([] {
        const QByteArray n(program_invocation_short_name);
        return n.isEmpty() ? QByteArrayLiteral("<UnnamedApp>") : n;
    }());
    return *name;
}

const QByteArray& processID()
{
    static const auto* pid = new QByteArray(QByteArray::number(::getpid()));
    return *pid;
}

// Writes every piece, going on after a partial write so that the line stays whole.
void writeAll(int fd, iovec* pieces, int count)
{
    while (count > 0) {
        ssize_t written = ::writev(fd, pieces, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        while (count > 0 && size_t(written) >= pieces->iov_len) {
            written -= ssize_t(pieces->iov_len);
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + written;
            pieces->iov_len -= size_t(written);
        }
    }
}

iovec piece(const char* data, size_t length)
{
    return { const_cast<char*>(data), length };
}

} // namespace

const std::shared_ptr<LGTTYLogger>& LGTTYLogger::sharedInstance()
{
    // Never destroyed: messages may still be written while the process exits.
    static const auto* instance = new std::shared_ptr<LGTTYLogger>(std::make_shared<LGTTYLogger>());
    return *instance;
}

LGTTYLogger::LGTTYLogger(int fd)
    : LGAbstractLogger(QStringLiteral("quillory.log.ttyLogger"))
    , m_fd(fd)
{
}

void LGTTYLogger::logMessage(const LGLogMessage& message)
{
    if (!currentFormatter()) {
        writeConsoleLine(m_fd, message, message.logMsg().toUtf8());
        return;
    }
    const std::optional<QString> text = currentFormatter()->formatLogMessage(message);
    if (!text)
        return;
    const QByteArray bytes = text->toUtf8();
    iovec pieces[] = { piece(bytes.constData(), size_t(bytes.size())),
                       piece("\n", bytes.endsWith('\n') ? 0 : 1) };
    writeAll(m_fd, pieces, 2);
}

void LGTTYLogger::writeConsoleLine(int fd, const LGLogMessage& message, const QByteArray& text)
{
    using namespace std::chrono;
    const QByteArray& pid = processID();
    const auto sinceEpoch = message.timestamp().time_since_epoch();
    const std::time_t seconds = std::time_t(duration_cast<std::chrono::seconds>(sinceEpoch).count());
    const int milliseconds = int(duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000);
    std::tm local {};
    localtime_r(&seconds, &local);
    char time[24];
    const int timeLength = std::snprintf(time, sizeof time, "%04ld-%02ld-%02ld %02ld:%02ld:%02ld:%03d",
                                         long(local.tm_year + 1900), long(local.tm_mon + 1), long(local.tm_mday),
                                         long(local.tm_hour), long(local.tm_min), long(local.tm_sec), milliseconds);
    char thread[9];
    const int threadLength = std::snprintf(thread, sizeof thread, "%x", unsigned(message.machThreadID()));
    const QByteArray& app = processName();
    iovec pieces[] = {
        piece(time, size_t(std::min(timeLength, int(sizeof time) - 1))),
        piece(" ", 1),
        piece(app.constData(), size_t(app.size())),
        piece("[", 1),
        piece(pid.constData(), size_t(pid.size())),
        piece(":", 1),
        piece(thread, size_t(std::min(threadLength, int(sizeof thread) - 1))),
        piece("] ", 2),
        piece(text.constData(), size_t(text.size())),
        piece("\n", text.endsWith('\n') ? 0 : 1),
    };
    writeAll(fd, pieces, int(std::size(pieces)));
}

} // namespace qy
