/*
 * Writes log messages to a descriptor as console lines, optionally framed by colour codes.
 * logMessage picks a profile through profileFor, then writes either the formatter's text or,
 * without a formatter, a full line with time, process and thread through writeLine. Both paths
 * gather their parts in an iovec array and hand it to writeAll, so no joined copy of the line is
 * built. The setters and clearers change the colour state in blocks given to the logger's queue,
 * which is why that state has no lock.
 */
#include "logging/lg_tty_logger.h"

#include "logging/lg_log_formatter.h"
#include "logging/lg_log_message.h"

#include <algorithm>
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
    // Changes the caller's array as it goes. With pieces of 5, 1 and 10 bytes and 8 written, the
    // first two are dropped and the third goes on at offset 2 with 8 bytes left.
    while (count > 0) {
        ssize_t written = ::writev(fd, pieces, count);
        if (written < 0) {
            // An interrupted call has written nothing and is repeated; any other error gives up
            // the rest of the line.
            if (errno == EINTR)
                continue;
            return;
        }
        // The comparison includes equality so that empty pieces, such as absent colour codes, are
        // passed over even when written is 0. Otherwise an empty last piece would keep the outer
        // loop running forever.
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
    // iovec has no const form; writev just reads the bytes, so casting away const is harmless
    // here.
    return { const_cast<char*>(data), length };
}

} // namespace

const std::shared_ptr<LGTTYLogger>& LGTTYLogger::sharedInstance()
{
    // Never destroyed: messages may still be written while the process exits.
    static const auto* instance = [] {
        auto* made = new std::shared_ptr<LGTTYLogger>(std::make_shared<LGTTYLogger>());
        // "LGConsoleColors" set to "YES" asks for colours; they are off otherwise.
        if (qgetenv("LGConsoleColors") == "YES")
            (*made)->setColorsEnabled(true);
        return made;
    }();
    return *instance;
}

LGTTYLogger::LGTTYLogger(int fd, LGConsoleColorMode mode)
    : LGAbstractLogger(QStringLiteral("quillory.log.ttyLogger"))
    , m_fd(fd)
    , m_mode(std::move(mode))
{
}

void LGTTYLogger::logMessage(const LGLogMessage& message)
{
    // Points into one of the profile vectors, so it holds only until they change. Those changes
    // run on the logger's queue too, not in the middle of this call.
    const LGTTYLoggerColorProfile* colors = m_colorsEnabled ? profileFor(message) : nullptr;
    if (!currentFormatter()) {
        writeLine(m_fd, message, message.logMsg().toUtf8(), colors);
        return;
    }
    // A formatter that returns no value suppresses the message: nothing is written, not even
    // colour codes.
    const std::optional<QString> text = currentFormatter()->formatLogMessage(message);
    if (!text)
        return;
    const QByteArray bytes = text->toUtf8();
    // A named empty array, so that the references below bind to an existing object in either case
    // and the pointers taken from them stay valid until the write is done.
    const QByteArray none;
    const QByteArray& fg = colors ? colors->foregroundCode() : none;
    const QByteArray& bg = colors ? colors->backgroundCode() : none;
    const QByteArray& reset = colors ? colors->resetCode() : none;
    // Text that already ends in a line break gets a newline piece of length 0, so "abc" and
    // "abc\n" both end in exactly one. The reset code follows the line break.
    iovec pieces[] = { piece(fg.constData(), size_t(fg.size())), piece(bg.constData(), size_t(bg.size())),
                       piece(bytes.constData(), size_t(bytes.size())),
                       piece("\n", bytes.endsWith('\n') ? 0 : 1), piece(reset.constData(), size_t(reset.size())) };
    writeAll(m_fd, pieces, int(std::size(pieces)));
}

bool LGTTYLogger::colorsEnabled()
{
    bool enabled = false;
    // The block writes to a local variable, so this call has to wait for it.
    runOnLoggerQueueAndWait([&] { enabled = m_colorsEnabled; });
    return enabled;
}

void LGTTYLogger::setColorsEnabled(bool enabled)
{
    runOnLoggerQueue([this, enabled] {
        m_colorsEnabled = enabled;
        // Tag profiles do not count here. A flag colour set beforehand keeps both defaults out,
        // and switching on again after all flag colours were cleared brings them back.
        if (enabled && m_flagProfiles.empty())
            loadDefaultColorProfiles();
    });
}

void LGTTYLogger::loadDefaultColorProfiles()
{
    // Masks 1 and 2 are the error and warning flags. As these apply to any context, a profile for
    // a message's exact context takes precedence.
    m_flagProfiles.emplace_back(LGColor { 0.839, 0.224, 0.118 }, std::nullopt, 1, LGTTYLoggerColorProfile::AnyContext,
                                m_mode);
    m_flagProfiles.emplace_back(LGColor { 0.8, 0.475, 0.125 }, std::nullopt, 2, LGTTYLoggerColorProfile::AnyContext,
                                m_mode);
}

void LGTTYLogger::setColors(std::optional<LGColor> foreground, std::optional<LGColor> background, int flagMask,
                            int context)
{
    runOnLoggerQueue([=, this] {
        LGTTYLoggerColorProfile profile(foreground, background, flagMask, context, m_mode);
        // Masks are compared as a whole, not by shared bits: 1 and 3 are separate entries.
        // Replacing in place keeps the entry's position, which matters when profileFor finds
        // several matches.
        for (LGTTYLoggerColorProfile& existing : m_flagProfiles) {
            if (existing.mask() == flagMask && existing.context() == context) {
                existing = profile;
                return;
            }
        }
        m_flagProfiles.push_back(profile);
    });
}

void LGTTYLogger::setColorsForTag(std::optional<LGColor> foreground, std::optional<LGColor> background,
                                  const QVariant& tag)
{
    runOnLoggerQueue([=, this] {
        // Mask and context are fillers; a tag profile is found by its tag alone.
        LGTTYLoggerColorProfile profile(foreground, background, 0, 0, m_mode);
        for (auto& [existingTag, existing] : m_tagProfiles) {
            if (existingTag == tag) {
                existing = profile;
                return;
            }
        }
        m_tagProfiles.emplace_back(tag, profile);
    });
}

void LGTTYLogger::clearColorsForFlag(int flagMask, int context)
{
    runOnLoggerQueue([=, this] {
        // Both values must match exactly: clearing mask 1 leaves a profile with mask 3, and
        // clearing the any-context profile leaves those for single contexts. At most one entry can
        // match, since setColors replaces duplicates.
        const auto found = std::find_if(m_flagProfiles.begin(), m_flagProfiles.end(), [&](const auto& profile) {
            return profile.mask() == flagMask && profile.context() == context;
        });
        if (found != m_flagProfiles.end())
            m_flagProfiles.erase(found);
    });
}

void LGTTYLogger::clearColorsForTag(const QVariant& tag)
{
    runOnLoggerQueue([=, this] {
        std::erase_if(m_tagProfiles, [&](const auto& entry) { return entry.first == tag; });
    });
}

void LGTTYLogger::clearColorsForAllFlags()
{
    // Colours stay enabled; later messages can still get a tag's colour.
    runOnLoggerQueue([this] { m_flagProfiles.clear(); });
}

void LGTTYLogger::clearColorsForAllTags()
{
    runOnLoggerQueue([this] { m_tagProfiles.clear(); });
}

void LGTTYLogger::clearAllColors()
{
    runOnLoggerQueue([this] {
        m_flagProfiles.clear();
        m_tagProfiles.clear();
    });
}

const LGTTYLoggerColorProfile* LGTTYLogger::profileFor(const LGLogMessage& message) const
{
    // A tag without a profile of its own falls through to the flag profiles.
    if (message.tag().isValid()) {
        for (const auto& [tag, profile] : m_tagProfiles) {
            if (tag == message.tag())
                return &profile;
        }
    }
    // An any-context match is only remembered, because an exact context may follow. The first
    // exact match wins, but the last any-context one: with masks 1 and 3 added in that order, an
    // error (flag 1) gets the profile of mask 3.
    const LGTTYLoggerColorProfile* anyContext = nullptr;
    for (const LGTTYLoggerColorProfile& profile : m_flagProfiles) {
        if (!(profile.mask() & message.logFlag()))
            continue;
        if (profile.context() == message.logContext())
            return &profile;
        if (profile.context() == LGTTYLoggerColorProfile::AnyContext)
            anyContext = &profile;
    }
    return anyContext;
}

void LGTTYLogger::writeConsoleLine(int fd, const LGLogMessage& message, const QByteArray& text)
{
    writeLine(fd, message, text, nullptr);
}

void LGTTYLogger::writeLine(int fd, const LGLogMessage& message, const QByteArray& text,
                            const LGTTYLoggerColorProfile* colors)
{
    using namespace std::chrono;
    const QByteArray& pid = processID();
    const auto sinceEpoch = message.timestamp().time_since_epoch();
    const std::time_t seconds = std::time_t(duration_cast<std::chrono::seconds>(sinceEpoch).count());
    // The part below one second: 1709647629042 ms gives 1709647629 seconds and 42, printed as
    // "042".
    const int milliseconds = int(duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000);
    std::tm local {};
    // Fills a local structure instead of the shared one of localtime, so threads writing lines at
    // once do not disturb each other.
    localtime_r(&seconds, &local);
    // Room for the 23 characters of "2024-03-05 14:07:09:042" and the terminator. snprintf returns
    // the length it wanted, not what fitted, hence the std::min where the piece is made.
    char time[24];
    const int timeLength = std::snprintf(time, sizeof time, "%04ld-%02ld-%02ld %02ld:%02ld:%02ld:%03d",
                                         long(local.tm_year + 1900), long(local.tm_mon + 1), long(local.tm_mday),
                                         long(local.tm_hour), long(local.tm_min), long(local.tm_sec), milliseconds);
    // Eight hex digits, enough for a 32-bit value, and the terminator.
    char thread[9];
    const int threadLength = std::snprintf(thread, sizeof thread, "%x", unsigned(message.machThreadID()));
    const QByteArray& app = processName();
    const QByteArray none;
    const QByteArray& fg = colors ? colors->foregroundCode() : none;
    const QByteArray& bg = colors ? colors->backgroundCode() : none;
    const QByteArray& reset = colors ? colors->resetCode() : none;
    // The array order is the output order. The pieces point at the local buffers and the caller's
    // text, which must all live until writeAll returns.
    iovec pieces[] = {
        piece(fg.constData(), size_t(fg.size())),
        piece(bg.constData(), size_t(bg.size())),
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
        piece(reset.constData(), size_t(reset.size())),
    };
    writeAll(fd, pieces, int(std::size(pieces)));
}

} // namespace qy
