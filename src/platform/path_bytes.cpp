/*
 * Converts between the bytes of Linux paths and QString, and asks the system about files using
 * those bytes. The two directions mirror each other: decoding turns a byte outside valid UTF-8
 * into a lone low surrogate, and encoding turns that surrogate back into the byte. The file
 * queries, folder listing and folder creation encode their argument just before the system call
 * and decode what comes back. The URL functions carry the same bytes percent-encoded, and the last
 * function uses the folder listing to find the real name behind a path shown with replacement
 * marks.
 */
#include "platform/path_bytes.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy::platform {
namespace {

// Added to a byte from 0x80 to 0xFF this gives the escape, so byte E9 is kept as U+DCE9. Decoding,
// encoding and the URL code must agree on it.
constexpr char16_t kEscapeBase = 0xDC00;

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at data[i], or 0 when the bytes
// there are not one (overlong forms, surrogates and values past U+10FFFF
// included), with its code point in codePoint.
int validSequence(const unsigned char* data, qsizetype size, qsizetype i, char32_t& codePoint)
{
    const unsigned char lead = data[i];
    int length = 0;
    char32_t minimum = 0;
    // Leads C0 and C1 could only start overlong forms of ASCII, and leads past F4 only values past
    // U+10FFFF, so they end in the last branch together with stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // Checked before the loop, so that a sequence cut off by the end of the data is not read past
    // it.
    if (i + length > size)
        return 0;
    for (int k = 1; k < length; ++k) {
        if (!isContinuation(data[i + k]))
            return 0;
        codePoint = (codePoint << 6) | (data[i + k] & 0x3F);
    }
    // Catches what the lead byte lets through: E0 80 AF gives 0x2F, below the minimum of 0x800,
    // and ED A0 80 gives 0xD800. Refusing surrogates keeps U+DC80 to U+DCFF free for escaped
    // bytes.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

// Expects no surrogate, which pathBytes sorts out first: it would be written as three bytes that
// validSequence refuses. U+00E9 becomes C3 A9.
void appendUtf8(QByteArray& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

} // namespace

QString pathString(QByteArrayView bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype ascii = 0;
    while (ascii < size && data[ascii] < 0x80)
        ++ascii;
    if (ascii == size)
        return QString::fromLatin1(bytes.data(), size);
    QString out;
    out.reserve(size);
    out += QLatin1StringView(bytes.data(), ascii);
    for (qsizetype i = ascii; i < size;) {
        if (data[i] < 0x80) {
            out += QChar(char16_t(data[i]));
            ++i;
            continue;
        }
        char32_t codePoint = 0;
        if (const int length = validSequence(data, size, i, codePoint)) {
            const char32_t one[1] = { codePoint };
            out += QString::fromUcs4(one, 1);
            i += length;
        } else {
            // Only one byte is escaped and decoding resumes at the next, so valid text right after
            // a bad byte is still read: FF C3 A9 becomes U+DCFF and U+00E9.
            out += QChar(char16_t(kEscapeBase + data[i]));
            ++i;
        }
    }
    return out;
}

QByteArray pathBytes(QStringView path)
{
    QByteArray out;
    out.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = path[i].unicode();
        // The pair test has to come before the escape test. U+1F4C1 is D83D DCC1 in UTF-16, and
        // its second half alone would be taken for the escaped byte C1.
        if (c < 0x80) {
            out += char(c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < path.size() && QChar::isLowSurrogate(path[i + 1].unicode())) {
            appendUtf8(out, QChar::surrogateToUcs4(c, path[i + 1].unicode()));
            ++i;
        } else if (c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF) {
            out += char(c - kEscapeBase);
        } else if (QChar::isSurrogate(c)) {
            // A lone surrogate no path read from disk holds: the replacement mark.
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

// Any failure of stat gives false, so a link whose target is missing does not exist here, while
// entryExists finds it.
bool pathExists(const QString& path)
{
    struct stat st;
    return !path.isEmpty() && ::stat(pathBytes(path).constData(), &st) == 0;
}

bool isFolder(const QString& path)
{
    struct stat st;
    return !path.isEmpty() && ::stat(pathBytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const QString& path)
{
    struct stat st;
    return !path.isEmpty() && ::stat(pathBytes(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Opening with O_PATH only locates the file, so one that may not be read still resolves and a pipe
// does not block. The descriptor's link under /proc then holds the resolved path.
QString canonicalPath(const QString& path)
{
    if (path.isEmpty())
        return {};
    char resolved[PATH_MAX];
    // One walk of the path, where realpath() examines each of its components
    // from the root again (a deep bundle's folder costs dozens of lookups):
    // the kernel tells where the opened path leads.
    const int fd = ::open(pathBytes(path).constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return {};
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink writes no terminator, so one byte of the buffer is held back for it.
    const ssize_t length = ::readlink(link, resolved, sizeof resolved - 1);
    ::close(fd);
    if (length > 0 && resolved[0] == '/') {
        resolved[length] = 0;
        return pathString(resolved);
    }
    // No /proc: the C library's walk.
    if (!::realpath(pathBytes(path).constData(), resolved))
        return {};
    return pathString(resolved);
}

bool entryExists(const QString& path)
{
    struct stat st;
    return !path.isEmpty() && ::lstat(pathBytes(path).constData(), &st) == 0;
}

qint64 fileSize(const QString& path)
{
    struct stat st;
    if (path.isEmpty() || ::stat(pathBytes(path).constData(), &st) != 0)
        return -1;
    return qint64(st.st_size);
}

Result<QStringList> folderEntries(const QString& folder)
{
    DIR* dir = ::opendir(pathBytes(folder).constData());
    if (!dir)
        return Result<QStringList>::failure(
            QStringLiteral("Cannot list %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    QStringList names;
    // Names keep the order the system lists them in. Each is copied into a QString before the next
    // readdir can overwrite the entry.
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names << pathString(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

bool makeFolders(const QString& path)
{
    const QByteArray bytes = pathBytes(path);
    // For /a/b/c this makes /a, then /a/b, and the last call makes the whole path. The search
    // starts at 1 to pass over the leading slash. The results of mkdir are ignored because it also
    // fails on a folder that already exists; the check at the end decides.
    for (qsizetype slash = bytes.indexOf('/', 1); slash > 0; slash = bytes.indexOf('/', slash + 1))
        ::mkdir(bytes.left(slash).constData(), 0777);
    ::mkdir(bytes.constData(), 0777);
    return isFolder(path);
}

QUrl fileUrl(const QString& path)
{
    const QString absolute = path.startsWith(QLatin1Char('/')) ? path : QFileInfo(path).absoluteFilePath();
    // What QUrl::fromLocalFile makes, except that a byte that is not UTF-8
    // goes percent-encoded as itself.
    QString encoded;
    encoded.reserve(absolute.size());
    // A literal percent sign has to be encoded here, or it would read as the start of an escape:
    // "100%" becomes "100%25". U+DCE9 becomes "%E9", and the remaining characters are left to
    // QUrl.
    for (const QChar c : absolute) {
        if (c == QLatin1Char('%'))
            encoded += QLatin1String("%25");
        else if (c.unicode() >= kEscapeBase + 0x80 && c.unicode() <= kEscapeBase + 0xFF)
            encoded += QStringLiteral("%%1").arg(c.unicode() - kEscapeBase, 2, 16, QLatin1Char('0')).toUpper();
        else
            encoded += c;
    }
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    url.setPath(encoded, QUrl::TolerantMode);
    return url;
}

QString pathFromUrl(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    const QString host = url.host();
    // The fully encoded path is plain ASCII, so toLatin1 loses nothing. Undoing the percent signs
    // gives raw bytes, which pathString then escapes where they are not UTF-8.
    const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (!host.isEmpty() && host != QLatin1String("localhost"))
        return QStringLiteral("//") + host + pathString(path);
    return pathString(path);
}

Result<QString> pathOnDisk(const QString& shown)
{
    if (!shown.contains(QChar::ReplacementCharacter))
        return shown;
    const QStringList parts = shown.split(QLatin1Char('/'));
    QString resolved;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        // Each component is looked up in the folder as already resolved, since the shown one may
        // not exist. An absolute path splits into an empty first part, so its second part still
        // sees an empty folder and is looked up in the root; a relative path starts in the current
        // folder.
        const QString folder = i == 0 ? QString() : resolved;
        QString name = part;
        if (part.contains(QChar::ReplacementCharacter)) {
            const QString listed = !folder.isEmpty() ? folder
                : shown.startsWith(QLatin1Char('/')) ? QStringLiteral("/")
                                                     : QStringLiteral(".");
            QStringList matches;
            // A folder that cannot be listed gives no matches, so the component stays as given.
            if (const Result<QStringList> entries = folderEntries(listed)) {
                // Decoded the way Qt decoded what it showed.
                for (const QString& entry : *entries) {
                    if (QFile::decodeName(pathBytes(entry)) == part)
                        matches << entry;
                }
            }
            // Names that differ only in an unreadable byte, such as "a" followed by FE or by FF,
            // decode alike and both match.
            if (matches.size() > 1)
                return Result<QString>::failure(
                    QStringLiteral("The name \"%1\" in %2 stands for %3 items whose names are not readable text; "
                                   "rename them so that they can be told apart.")
                        .arg(part, listed)
                        .arg(matches.size()));
            if (matches.size() == 1)
                name = matches.first();
        }
        resolved = i == 0 ? name : resolved + QLatin1Char('/') + name;
    }
    return resolved;
}

} // namespace qy::platform
