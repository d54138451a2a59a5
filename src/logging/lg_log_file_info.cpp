/*
 * Reads a log file's dates and size with one statx call, keeps them until reset(), and stores a
 * yes/no mark with the file. Date, size, age and existence queries go through attributes(), which
 * fills the cache on first use. The mark is not cached: it is looked up as an extended attribute
 * or, where the file system refuses those, as an empty side file whose path sideFilePath() derives
 * from the log's.
 */
#include "logging/lg_log_file_info.h"

#include "logging/lg_log.h"
#include "logging/log_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace qy {

namespace {

QDateTime toDateTime(const statx_timestamp& t)
{
    // Anything finer than a millisecond is cut off: 5 s and 42,900,000 ns become 5042 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
}

bool attributesUnsupported(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP;
}

} // namespace

LGLogFileInfo::LGLogFileInfo(QString filePath)
    : m_filePath(std::move(filePath))
{
}

QString LGLogFileInfo::fileName() const
{
    return QFileInfo(m_filePath).fileName();
}

const std::optional<LGLogFileInfo::Attributes>& LGLogFileInfo::attributes() const
{
    // Only a successful read is cached. A failed one leaves the member empty, so the next query
    // asks the file system again and finds a file that has appeared since.
    if (m_attributes)
        return m_attributes;
    struct statx st {};
    if (::statx(AT_FDCWD, QFile::encodeName(m_filePath).constData(), AT_SYMLINK_NOFOLLOW,
                STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME, &st)
        != 0)
        return m_attributes;
    Attributes a;
    a.modification = toDateTime(st.stx_mtime);
    // Where the file system keeps no birth time, the last status change stands in.
    a.creation = toDateTime((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime);
    a.size = st.stx_size;
    m_attributes = a;
    return m_attributes;
}

bool LGLogFileInfo::exists() const
{
    return attributes().has_value();
}

QDateTime LGLogFileInfo::creationDate() const
{
    return attributes() ? attributes()->creation : QDateTime();
}

QDateTime LGLogFileInfo::modificationDate() const
{
    return attributes() ? attributes()->modification : QDateTime();
}

std::uint64_t LGLogFileInfo::fileSize() const
{
    // A missing file also gives 0; exists() tells it from an empty one.
    return attributes() ? attributes()->size : 0;
}

double LGLogFileInfo::age() const
{
    const QDateTime created = creationDate();
    // 0.0 when there is no date, and negative if the system clock was set back past the creation
    // time.
    return created.isValid() ? double(created.msecsTo(QDateTime::currentDateTime())) / 1000.0 : 0.0;
}

QString LGLogFileInfo::description() const
{
    const auto date = [](const QDateTime& d) { return d.isValid() ? d.toString(Qt::ISODateWithMs) : QString(); };
    return logFormat("{filePath = %@; fileName = %@; creationDate = %@; modificationDate = %@; fileSize = %@; "
                     "age = %@; isArchived = %@}",
                     m_filePath, fileName(), date(creationDate()), date(modificationDate()),
                     exists() ? QString::number(fileSize()) : QString(), QString::number(age(), 'f', 3),
                     isArchived());
}

bool LGLogFileInfo::isArchived() const
{
    return hasExtendedAttributeWithName(QString::fromLatin1(ArchivedAttributeName));
}

void LGLogFileInfo::setIsArchived(bool archived)
{
    if (archived)
        addExtendedAttributeWithName(QString::fromLatin1(ArchivedAttributeName));
    else
        removeExtendedAttributeWithName(QString::fromLatin1(ArchivedAttributeName));
}

void LGLogFileInfo::reset()
{
    m_attributes.reset();
}

bool LGLogFileInfo::renameFile(const QString& newName)
{
    if (newName == fileName())
        return true;
    const QString newPath = QFileInfo(m_filePath).dir().filePath(newName);
    if (::rename(QFile::encodeName(m_filePath).constData(), QFile::encodeName(newPath).constData()) != 0) {
        LGLog::writeToConsole(
            logFormat("LGLogFileInfo: Error renaming file (%@): %@", fileName(), QString::fromLocal8Bit(strerror(errno))));
        // The failure may mean that the file has gone, so the cached values are dropped as well.
        reset();
        return false;
    }
    // An extended attribute moves with the file, a side file does not. The old side path must be
    // worked out before m_filePath changes.
    const QString oldSide = sideFilePath(m_filePath, QString::fromLatin1(ArchivedAttributeName));
    const QString newSide = sideFilePath(newPath, QString::fromLatin1(ArchivedAttributeName));
    if (QFileInfo::exists(oldSide))
        ::rename(QFile::encodeName(oldSide).constData(), QFile::encodeName(newSide).constData());
    m_filePath = newPath;
    reset();
    return true;
}

QString LGLogFileInfo::sideFilePath(const QString& filePath, const QString& attributeName)
{
    const QFileInfo file(filePath);
    QString name = attributeName;
    if (name.startsWith(QLatin1String("user.")))
        name.remove(0, 5);
    // For "/logs/app.log" and "user.quillory.log.archived" this gives
    // "/logs/.app.log.quillory.log.archived".
    return file.dir().filePath(QLatin1Char('.') + file.fileName() + QLatin1Char('.') + name);
}

bool LGLogFileInfo::hasExtendedAttributeWithName(const QString& name) const
{
    // With a size of 0 the call returns the value's length without reading it. The mark is stored
    // with an empty value, so a result of 0 already means that it is there.
    if (::getxattr(QFile::encodeName(m_filePath).constData(), name.toUtf8().constData(), nullptr, 0) >= 0)
        return true;
    if (attributesUnsupported(errno))
        return QFileInfo::exists(sideFilePath(m_filePath, name));
    return false;
}

void LGLogFileInfo::addExtendedAttributeWithName(const QString& name)
{
    if (::setxattr(QFile::encodeName(m_filePath).constData(), name.toUtf8().constData(), "", 0, 0) == 0)
        return;
    // Saved at once, because exists() and the file calls below may overwrite errno.
    const int error = errno;
    if (attributesUnsupported(error) && exists()) {
        QFile side(sideFilePath(m_filePath, name));
        // Opening for writing creates the file. Nothing is written, as its presence alone is the
        // mark.
        if (side.open(QIODevice::WriteOnly))
            return;
    }
    LGLog::writeToConsole(logFormat("LGLogFileInfo: setxattr(%@, %@): error = %s", name, fileName(), strerror(error)));
}

void LGLogFileInfo::removeExtendedAttributeWithName(const QString& name)
{
    if (::removexattr(QFile::encodeName(m_filePath).constData(), name.toUtf8().constData()) == 0)
        return;
    const int error = errno;
    // There was no such attribute, so the wanted state is already reached.
    if (error == ENODATA)
        return;
    if (attributesUnsupported(error)) {
        const QString side = sideFilePath(m_filePath, name);
        if (!QFileInfo::exists(side) || QFile::remove(side))
            return;
    }
    LGLog::writeToConsole(
        logFormat("LGLogFileInfo: removexattr(%@, %@): error = %s", name, fileName(), strerror(error)));
}

bool LGLogFileInfo::reverseCompareByCreationDate(const LGLogFileInfo& a, const LGLogFileInfo& b)
{
    // Strictly later, so equal dates compare false both ways, as the standard sorts require.
    return a.creationDate() > b.creationDate();
}

bool LGLogFileInfo::reverseCompareByModificationDate(const LGLogFileInfo& a, const LGLogFileInfo& b)
{
    return a.modificationDate() > b.modificationDate();
}

} // namespace qy
