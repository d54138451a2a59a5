/*
 * Writes a crash log from inside a signal handler, with the costly work done beforehand.
 * installCrashLogWriter encodes the path prefix and header into the static gSetup, loads the
 * unwinder, sets up a second stack and only then registers onFatalSignal. When a signal arrives,
 * writeCrashLog reads gSetup, builds the file name and text in stack buffers through append and
 * appendNumber, and writes them to a raw descriptor. The handler then raises the signal again to
 * end the process.
 */
#include "platform/crash_log_writer.h"

#include <QDir>
#include <QFile>

#include <array>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace qy::platform {
namespace {

constexpr std::array kFatalSignals { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };

// Everything the handler needs, prepared before any crash: it may not
// allocate.
struct CrashSetup {
    char pathPrefix[4096] = {}; // "<folder>/<appName>_"
    char header[512] = {};      // the separator and the application line
};
CrashSetup gSetup;
std::array<char, 64 * 1024> gAlternateStack;

// out must already hold a terminated string. Text that does not fit is cut: with size 256 and 250
// bytes used, at most 5 more go in, leaving one for the terminator.
void append(char* out, size_t size, const char* text)
{
    const size_t used = strlen(out);
    if (used + 1 < size)
        strncat(out, text, size - used - 1);
}

// Appends n as at least `width` decimal digits.
void appendNumber(char* out, size_t size, long n, int width = 1)
{
    char digits[24];
    int count = 0;
    unsigned long value = n < 0 ? static_cast<unsigned long>(-n) : static_cast<unsigned long>(n);
    // Digits come out lowest first and are reversed below: 7 with width 2 gives '7', '0', then
    // "07". The cap of 20 leaves room in 24 bytes for a sign and the terminator.
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && count < 20);
    while (count < width && count < 20)
        digits[count++] = '0';
    if (n < 0)
        digits[count++] = '-';
    char text[24];
    for (int i = 0; i < count; ++i)
        text[i] = digits[count - 1 - i];
    text[count] = '\0';
    append(out, size, text);
}

void writeText(int fd, const char* text)
{
    size_t left = strlen(text);
    // write() may take only part of the text, so the loop goes on from where it stopped; an error
    // drops the rest.
    while (left > 0) {
        const ssize_t written = write(fd, text, left);
        if (written <= 0)
            return;
        text += written;
        left -= static_cast<size_t>(written);
    }
}

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV (segmentation fault)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGFPE: return "SIGFPE (arithmetic error)";
    case SIGABRT: return "SIGABRT (abort)";
    default: return "fatal signal";
    }
}

void writeCrashLog(int signal)
{
    // The time in UTC: localtime is not safe in a signal handler.
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const long seconds = now.tv_sec;
    long days = seconds / 86400;
    const long secondOfDay = seconds % 86400;
    // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
    days += 719468;
    // Years are counted from 1 March, so a leap day falls at the end. For 1970-01-01, days is
    // 719468: era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306, mp 10, hence day 1, month 1
    // and year 369 + 1600 + 1 = 1970.
    const long era = days / 146097;
    const long dayOfEra = days - era * 146097;
    const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long mp = (5 * dayOfYear + 2) / 153;
    const long day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const long month = mp < 10 ? mp + 3 : mp - 9;
    const long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    char path[4200] = {};
    append(path, sizeof path, gSetup.pathPrefix);
    appendNumber(path, sizeof path, year, 4);
    append(path, sizeof path, "-");
    appendNumber(path, sizeof path, month, 2);
    append(path, sizeof path, "-");
    appendNumber(path, sizeof path, day, 2);
    append(path, sizeof path, "-");
    appendNumber(path, sizeof path, secondOfDay / 3600, 2);
    appendNumber(path, sizeof path, secondOfDay / 60 % 60, 2);
    appendNumber(path, sizeof path, secondOfDay % 60, 2);
    append(path, sizeof path, ".crash");

    // A log of the same second is overwritten, a symbolic link at this path is refused, and only
    // the owner can read the file.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    char line[256] = {};
    append(line, sizeof line, "Signal: ");
    append(line, sizeof line, signalName(signal));
    append(line, sizeof line, "\nProcess: ");
    appendNumber(line, sizeof line, getpid());
    append(line, sizeof line, "\n\nBacktrace:\n");
    writeText(fd, gSetup.header);
    writeText(fd, line);
    void* frames[128];
    const int count = backtrace(frames, 128);
    // Writes straight to the descriptor, whereas backtrace_symbols would allocate its result.
    backtrace_symbols_fd(frames, count, fd);
    close(fd);
}

void onFatalSignal(int signal)
{
    // SA_RESETHAND has put the default action back: a fault while writing
    // ends the process instead of coming here again.
    writeCrashLog(signal);
    raise(signal);
}

} // namespace

void installCrashLogWriter(const QString& folder, const QString& appName, const QString& version)
{
    QDir().mkpath(folder);
    const QByteArray prefix = QFile::encodeName(folder + QLatin1Char('/') + appName + QLatin1Char('_'));
    const QByteArray header
        = QStringLiteral("**********\n\n%1 %2\n").arg(appName, version).toUtf8();
    // Zero-filled, and each copy below leaves the last byte alone, so both texts stay terminated
    // even when cut.
    CrashSetup setup;
    strncpy(setup.pathPrefix, prefix.constData(), sizeof setup.pathPrefix - 1);
    strncpy(setup.header, header.constData(), sizeof setup.header - 1);
    gSetup = setup;

    // backtrace() loads its unwinder on first use, which is not safe in a handler.
    void* frame[1];
    backtrace(frame, 1);

    // After a stack overflow the normal stack has no room for a handler. The array is static
    // because the kernel keeps using it after this call returns.
    stack_t stack {};
    stack.ss_sp = gAlternateStack.data();
    stack.ss_size = gAlternateStack.size();
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    // SA_NODEFER leaves the signal unblocked while its handler runs, so the raise() there acts at
    // once instead of staying pending until the handler returns.
    action.sa_flags = SA_RESETHAND | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals)
        sigaction(signal, &action, nullptr);
}

} // namespace qy::platform
