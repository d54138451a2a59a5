/*
 * Saves the volumes as a keyed archive and reads them back, with a backup beside the main file.
 * Saving runs from snapshot() to write(), which fills the saving path, turns the current file into
 * the backup and renames the new one into place. load() puts the main file, then if needed the
 * backup, through the same checks in readArchive(). Both directions share m_keepBackup, which
 * load() sets and a finished write clears, and m_writerBuffers, which carries the expected size of
 * the next archive.
 */
#include "catalogue/catalogue_file.h"

#include "logging/log.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "platform/mapped_file_output.h"
#include "platform/path_bytes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QVariantMap>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy {

namespace {

const QString kVersionKey = QStringLiteral("version");
const QString kVolumesKey = QStringLiteral("volumes");

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString failure(const char* what, const QString& path, int error)
{
    // The form of arg() with several arguments fills the places in one pass, so a path that itself
    // contains "%3" is not substituted again.
    return QStringLiteral("%1 %2: %3").arg(QLatin1String(what), path, systemError(error));
}

// Flushes the folder's own entries, where a rename is recorded. Errors are not passed on: when
// write() calls this, the new catalogue already stands under its name.
void syncFolder(const QString& folder)
{
    const int fd = ::open(platform::pathBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Makes backup a copy of current: a second name for the same file where the
// file system allows it, else a copy of its bytes.
Status keepAsBackup(const QString& current, const QString& backup)
{
    const QByteArray from = platform::pathBytes(current);
    const QByteArray to = platform::pathBytes(backup);
    // link() refuses a name that already exists, so the old backup has to go first. Having no old
    // backup is not an error.
    if (::unlink(to.constData()) != 0 && errno != ENOENT)
        return Status::failure(failure("Cannot remove", backup, errno));
    // The later rename in write() gives the catalogue's name to another file; the old bytes then
    // stay reachable through this second name.
    if (::link(from.constData(), to.constData()) == 0)
        return {};
    if (errno == ENOENT)
        return {}; // no catalogue yet: nothing to back up
    QFile file(current);
    if (!file.open(QIODevice::ReadOnly))
        return Status::failure(QStringLiteral("Cannot read %1: %2").arg(current, file.errorString()));
    return platform::writeFileDurably(backup, file.readAll());
}

// What one attempt at reading gave. An empty error means success; root may already be filled when
// a later check fails, so error has to be looked at first. missing is set only when no file
// exists, not when opening one fails.
struct ReadOutcome {
    bool missing = false;
    qint64 bytes = 0;
    QString error;
    QVariantMap root;
};

ReadOutcome readArchive(
    const QString& path, const platform::PropertyListLimits& limits, const CatalogueFile::VolumeCheck& isVolume)
{
    ReadOutcome outcome;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        outcome.missing = !QFile::exists(path);
        outcome.error = QStringLiteral("Cannot open %1: %2").arg(path, file.errorString());
        return outcome;
    }
    outcome.bytes = file.size();
    // Checked before readAll(), so an oversized file is never loaded into memory. A file of
    // exactly maxBytes still passes.
    if (file.size() > limits.maxBytes) {
        outcome.error = QStringLiteral("Cannot read %1: it is larger than %2 bytes").arg(path).arg(limits.maxBytes);
        return outcome;
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        outcome.error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return outcome;
    }
    const Result<QVariant> root = platform::KeyedUnarchiver::unarchivedValue(data, limits);
    if (!root) {
        outcome.error = QStringLiteral("Cannot read %1: %2").arg(path, root.error());
        return outcome;
    }
    if (root->metaType() != QMetaType::fromType<QVariantMap>()) {
        outcome.error = QStringLiteral("Cannot read %1: its root is not a dictionary").arg(path);
        return outcome;
    }
    outcome.root = root->toMap();
    // An archive without "volumes" is accepted and later reads as an empty list; only a value of
    // another type is refused.
    const QVariant volumes = outcome.root.value(kVolumesKey);
    if (volumes.isValid() && volumes.metaType() != QMetaType::fromType<QVariantList>()) {
        outcome.error = QStringLiteral("Cannot read %1: \"volumes\" is not an array").arg(path);
        return outcome;
    }
    // A single refused value fails the whole file, which makes load() turn to the backup. An empty
    // list passes.
    if (isVolume) {
        const QVariantList list = volumes.toList();
        if (!std::all_of(list.begin(), list.end(), isVolume))
            outcome.error = QStringLiteral("Cannot read %1: it holds something other than a volume").arg(path);
    }
    return outcome;
}

// Moves an unreadable file out of the way under a dated name; answers that name.
Result<QString> keepUnreadableAside(const QString& path, const QString& stamp)
{
    const QString aside = path + QStringLiteral(".unreadable-") + stamp;
    if (::rename(platform::pathBytes(path).constData(), platform::pathBytes(aside).constData()) != 0)
        return Result<QString>::failure(failure("Cannot move aside the unreadable catalogue", path, errno));
    return aside;
}

} // namespace

CatalogueFile::CatalogueFile(QString folder, qint64 maxBytes)
    : m_folder(std::move(folder))
    // A keyed archive shares no container, so the tree it expands to holds
    // a value per reference, each of which takes at least a byte.
    , m_limits { maxBytes, quint64(maxBytes) }
{
}

QString CatalogueFile::path() const
{
    return QDir(m_folder).filePath(FileName);
}
QString CatalogueFile::savingPath() const
{
    return path() + SavingSuffix;
}
QString CatalogueFile::backupPath() const
{
    return path() + BackupSuffix;
}

Status CatalogueFile::save(const QVariantList& volumes)
{
    const Result<Snapshot> taken = snapshot(volumes);
    if (!taken)
        return Status::failure(taken.error());
    return write(*taken);
}

// Static, so it touches none of the state that write() uses; the only thing it keeps between calls
// is what the caller passes as buffers.
Result<CatalogueFile::Snapshot> CatalogueFile::snapshot(
    const QVariantList& volumes, platform::ArchiveSnapshotBuffers* buffers, int threads)
{
    const QVariantMap root { { kVersionKey, FormatVersion }, { kVolumesKey, volumes } };
    Result<Snapshot> taken = platform::KeyedArchiver::snapshot(QVariant(root), buffers, threads);
    if (!taken)
        return Result<Snapshot>::failure(QStringLiteral("Cannot archive the catalogue: %1").arg(taken.error()));
    return taken;
}

Status CatalogueFile::write(const Snapshot& snapshot, const std::atomic<bool>* abandoned, int threads)
{
    if (!QDir().mkpath(m_folder))
        return Status::failure(QStringLiteral("Cannot create the folder %1").arg(m_folder));
    // Made within the reader's limits, or not at all; laid out straight in
    // the new file's pages.
    platform::MappedFileOutput output(savingPath());
    // At a quit (on several threads), the file's pages are faulted in while
    // the archive is made.
    const std::span<char> likely = threads == 1
        ? std::span<char>()
        : output.expect(quint64(std::max<qint64>(m_writerBuffers.expectedArchiveBytes(), 0)));
    // Set by the callback below when the output cannot provide memory, so that a failure of the
    // file can be told from a failure of the archive.
    Status fileWritten;
    Result<quint64> data = platform::KeyedArchiver::writeArchive(
        snapshot, m_limits, &m_writerBuffers, abandoned, threads, [&](quint64 size) {
            Result<char*> memory = output.memory(size);
            if (!memory)
                fileWritten = Status::failure(memory.error());
            return memory;
        },
        likely);
    // A flag set while the archive was being made still counts here. It is not read again
    // afterwards, so the backup and the rename are not interrupted halfway.
    if (data && abandoned && *abandoned)
        data = Result<quint64>::failure(QStringLiteral("The archive was abandoned"));
    if (data && fileWritten)
        fileWritten = output.finish();
    // Neither the catalogue nor its backup has been touched yet, so removing the new file is
    // enough to undo the attempt. A file error takes precedence over the archive's error.
    if (!data || !fileWritten) {
        QFile::remove(savingPath());
        if (!fileWritten)
            return fileWritten;
        return Status::failure(QStringLiteral("The catalogue was not saved (%1); %2 and its backup are kept as they were")
                                   .arg(data.error(), path()));
    }
    // keepAsBackup() begins by deleting the backup, which after a fallback is the one copy that
    // could be read. With the main file missing, nothing would even take its place.
    if (!m_keepBackup) {
        if (Status backedUp = keepAsBackup(path(), backupPath()); !backedUp)
            return backedUp;
    }
    if (::rename(platform::pathBytes(savingPath()).constData(), platform::pathBytes(path()).constData()) != 0)
        return Status::failure(failure("Cannot rename", savingPath(), errno));
    syncFolder(m_folder);
    // Cleared only once the new file is in place: a write that fails earlier leaves the flag set,
    // so the next attempt spares the backup too.
    m_keepBackup = false;
    m_writerBuffers.expectArchiveOf(qint64(*data));
    return {};
}

// First settles on a readable file, then checks its version, then hands out its volumes. After a
// fallback, readPath and outcome both describe the backup, so the later steps need not know which
// file was chosen.
Result<CatalogueFile::Loaded> CatalogueFile::load(const VolumeCheck& isVolume)
{
    QString readPath = path();
    ReadOutcome outcome = readArchive(readPath, m_limits, isVolume);
    Loaded loaded;
    if (!outcome.error.isEmpty()) {
        const ReadOutcome backup = readArchive(backupPath(), m_limits, isVolume);
        if (!backup.error.isEmpty()) {
            // Only two missing files make a first run. If either one exists but cannot be read, it
            // is moved aside below.
            if (outcome.missing && backup.missing)
                return loaded; // first run
            LGLogError("%@", outcome.error);
            LGLogError("%@", backup.error);
            // Kept for the user to look at or restore, out of the way of
            // the catalogue that starts now.
            const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
            // With the main file missing and the backup damaged, for example, only the backup is
            // renamed and unreadableKeptAs holds one name.
            for (const auto& [file, missing] : { std::pair(path(), outcome.missing), std::pair(backupPath(), backup.missing) }) {
                if (missing)
                    continue;
                const Result<QString> aside = keepUnreadableAside(file, stamp);
                if (!aside)
                    return Result<Loaded>::failure(aside.error());
                loaded.unreadableKeptAs.append(*aside);
            }
            LGLogError("Neither the catalogue nor its backup could be read: kept as %@; the catalogue starts empty",
                loaded.unreadableKeptAs.join(QStringLiteral(" and ")));
            return loaded;
        }
        if (outcome.missing)
            LGLogWarn("The catalogue %@ is missing; loading its backup", readPath);
        else
            LGLogWarn("%@; loading the backup of the catalogue", outcome.error);
        readPath = backupPath();
        outcome = backup;
        loaded.fromBackup = true;
        m_keepBackup = true;
    }

    const QVariant version = outcome.root.value(kVersionKey);
    bool numeric = false;
    const qint64 number = version.toLongLong(&numeric);
    // A version that is absent or not a number leaves numeric false and the file is kept as ".v0";
    // version 2 is kept as ".v2". The remove() below gives up a file kept earlier under the same
    // name.
    if (!numeric || number < FormatVersion) {
        const QString aside = path() + QStringLiteral(".v%1").arg(numeric ? number : 0);
        QFile::remove(aside);
        if (::rename(platform::pathBytes(readPath).constData(), platform::pathBytes(aside).constData()) != 0)
            return Result<Loaded>::failure(failure("Cannot move aside the older catalogue", readPath, errno));
        LGLogWarn("The catalogue %@ has the older format version %@; it was kept as %@ and the catalogue "
                  "starts empty",
            readPath, numeric ? QString::number(number) : QStringLiteral("(none)"), aside);
        loaded.keptAsidePath = aside;
        return loaded;
    }
    loaded.volumes = outcome.root.value(kVolumesKey).toList();
    m_writerBuffers.expectArchiveOf(outcome.bytes); // the next save writes about as much
    return loaded;
}

} // namespace qy
