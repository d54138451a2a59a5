/*
 * Reads, writes, removes and lists extended attributes through the Linux xattr calls, and builds
 * the file comment on top of them. Each of the four attribute functions presets the reason to
 * Other, so a refusal before the system call is already classified, and overwrites it once the
 * outcome is known. Where a name is given, it is checked before the kernel is asked. The comment
 * functions use the reason to turn a missing attribute or missing support into an ordinary empty
 * result.
 */
#include "platform/path_bytes.h"
#include "platform/xattr.h"


#include <cerrno>
#include <cstring>
#include <sys/xattr.h>

namespace qy::platform
{
namespace
{

const char* const commentAttribute = "user.xdg.comment";

XattrError kindOf(int error)
{
    if (error == ENODATA)
        return XattrError::NoAttribute;
    if (error == ENOTSUP)
        return XattrError::NotSupported;
    return XattrError::Other;
}

// Callers that need no reason pass null, which is also the default argument of the attribute
// functions.
void tell(XattrError* why, XattrError kind)
{
    if (why)
        *why = kind;
}

// Takes the error as an argument and does not read errno itself, since the string calls made here
// could change it.
QString describe(const QString& path, const QString& name, int error)
{
    switch (kindOf(error)) {
    case XattrError::NoAttribute:
        return QStringLiteral("%1 has no attribute %2").arg(path, name);
    case XattrError::NotSupported:
        return QStringLiteral("The file system of %1 keeps no extended attributes").arg(path);
    default:
        return QStringLiteral("Cannot use the attribute %1 of %2: %3")
            .arg(name, path, QString::fromLocal8Bit(std::strerror(error)));
    }
}

bool validName(const QString& name)
{
    // The prefix alone is refused, and the length limit counts UTF-8 bytes, not characters: with a
    // limit of 255, "user." followed by 125 "é" is 5 + 250 = 255 bytes and passes, while 126 of
    // them make 257 and fail.
    return name.startsWith(QLatin1String("user.")) && name.size() > 5
        && name.toUtf8().size() <= XATTR_NAME_MAX;
}

QString invalidName(const QString& name)
{
    return QStringLiteral("Invalid attribute name \"%1\": only \"user.\" attributes are used").arg(name);
}

} // namespace

Result<QByteArray> getXattr(const QString& path, const QString& name, Links links, XattrError* why)
{
    using R = Result<QByteArray>;
    tell(why, XattrError::Other);
    if (!validName(name))
        return R::failure(invalidName(name));
    const QByteArray file = platform::pathBytes(path);
    const QByteArray key = name.toUtf8();
    auto get = [&](void* buffer, size_t size) {
        return links == Links::Follow ? ::getxattr(file.constData(), key.constData(), buffer, size)
                                      : ::lgetxattr(file.constData(), key.constData(), buffer, size);
    };
    // The value may grow between asking its size and reading it: retry.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A buffer size of 0 makes the call report the value's length without copying it.
        const ssize_t size = get(nullptr, 0);
        if (size < 0) {
            tell(why, kindOf(errno));
            return R::failure(describe(path, name, errno));
        }
        QByteArray value(size, Qt::Uninitialized);
        const ssize_t read = get(value.data(), size_t(value.size()));
        if (read >= 0) {
            // The value may also have shrunk since its size was asked. The unread tail of the
            // buffer is uninitialised and must not reach the caller.
            value.truncate(read);
            tell(why, XattrError::None);
            return value;
        }
        // ERANGE means that the value outgrew the buffer, so the loop asks for the size again;
        // another error ends the call at once.
        if (errno != ERANGE) {
            tell(why, kindOf(errno));
            return R::failure(describe(path, name, errno));
        }
    }
    // Reached after five ERANGE answers in a row; the reason is still the Other set at the start.
    return R::failure(describe(path, name, ERANGE));
}

Status setXattr(
    const QString& path, const QString& name, const QByteArray& value, Links links, XattrError* why)
{
    tell(why, XattrError::Other);
    if (!validName(name))
        return Status::failure(invalidName(name));
    const QByteArray file = platform::pathBytes(path);
    const QByteArray key = name.toUtf8();
    // Flags of 0 create the attribute or replace the value of an existing one.
    const int result = links == Links::Follow
        ? ::setxattr(file.constData(), key.constData(), value.constData(), size_t(value.size()), 0)
        : ::lsetxattr(file.constData(), key.constData(), value.constData(), size_t(value.size()), 0);
    if (result != 0) {
        tell(why, kindOf(errno));
        return Status::failure(describe(path, name, errno));
    }
    tell(why, XattrError::None);
    return {};
}

Status removeXattr(const QString& path, const QString& name, Links links, XattrError* why)
{
    tell(why, XattrError::Other);
    if (!validName(name))
        return Status::failure(invalidName(name));
    const QByteArray file = platform::pathBytes(path);
    const QByteArray key = name.toUtf8();
    const int result = links == Links::Follow ? ::removexattr(file.constData(), key.constData())
                                              : ::lremovexattr(file.constData(), key.constData());
    // ENODATA means that the attribute is already absent, which is the state asked for, so the
    // reason ends as None.
    if (result != 0 && errno != ENODATA) {
        tell(why, kindOf(errno));
        return Status::failure(describe(path, name, errno));
    }
    tell(why, XattrError::None);
    return {};
}

Result<QStringList> listXattrs(const QString& path, Links links, XattrError* why)
{
    using R = Result<QStringList>;
    tell(why, XattrError::Other);
    const QByteArray file = platform::pathBytes(path);
    auto list = [&](char* buffer, size_t size) {
        return links == Links::Follow ? ::listxattr(file.constData(), buffer, size)
                                      : ::llistxattr(file.constData(), buffer, size);
    };
    auto failed = [&](int error) {
        tell(why, kindOf(error));
        return R::failure(QStringLiteral("Cannot list the attributes of %1: %2")
                              .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    };
    for (int attempt = 0; attempt < 5; ++attempt) {
        const ssize_t size = list(nullptr, 0);
        // Missing support counts as success with an empty list here, whereas getXattr() fails with
        // NotSupported in the same case.
        if (size < 0 && errno == ENOTSUP) {
            tell(why, XattrError::None);
            return QStringList();
        }
        if (size < 0)
            return failed(errno);
        QByteArray names(size, Qt::Uninitialized);
        const ssize_t read = list(names.data(), size_t(names.size()));
        // The list grew after its size was asked, so it is measured again, up to five rounds in
        // all.
        if (read < 0 && errno == ERANGE)
            continue;
        if (read < 0)
            return failed(errno);
        QStringList result;
        // The kernel ends each name with a zero byte, so "user.a\0security.b\0" splits into
        // "user.a", "security.b" and an empty last piece. The prefix test drops the last two.
        for (const QByteArray& entry : names.left(read).split('\0')) {
            if (entry.startsWith("user."))
                result.append(QString::fromUtf8(entry));
        }
        tell(why, XattrError::None);
        return result;
    }
    return failed(ERANGE);
}

Result<QString> finderComment(const QString& path)
{
    XattrError why = XattrError::None;
    Result<QByteArray> value = getXattr(path, QString::fromLatin1(commentAttribute), Links::Follow, &why);
    if (value)
        return QString::fromUtf8(*value);
    // These two reasons mean that there is simply no comment. Other failures, such as an
    // unreadable file, are passed on so that they are not mistaken for an empty comment.
    if (why == XattrError::NoAttribute || why == XattrError::NotSupported)
        return QString();
    return Result<QString>::failure(value.error());
}

Status setFinderComment(const QString& path, const QString& text)
{
    if (text.isEmpty()) {
        // A file system without attributes holds no comment to remove.
        XattrError why = XattrError::None;
        Status removed = removeXattr(path, QString::fromLatin1(commentAttribute), Links::Follow, &why);
        // removeXattr() already accepts a missing attribute, so missing support is the one failure
        // left to turn into success.
        return why == XattrError::NotSupported ? Status() : removed;
    }
    // Here missing support stays a failure, because the text could not be stored and the caller
    // has to learn of it.
    return setXattr(path, QString::fromLatin1(commentAttribute), text.toUtf8());
}

} // namespace qy::platform
