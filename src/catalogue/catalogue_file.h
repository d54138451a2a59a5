#pragma once

#include "platform/keyed_archiver.h"
#include "platform/property_list.h"
#include "platform/result.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <atomic>
#include <functional>

namespace qy {

// The file that keeps the catalogue between runs: "libraries.plist", a keyed
// archive whose root is {"version": 3, "volumes": [...]}, with
// "libraries.plist.saving" (the file being written) and
// "libraries.plist.backup" (the previous catalogue) beside it.
//
// A save never leaves a moment without a complete catalogue: the new archive
// is written to ".saving" and flushed to disk, the current file is linked (or
// copied) to ".backup", and ".saving" is renamed over the catalogue in one
// step. A process killed at any point leaves either the old or the new
// catalogue under the file's name.
//
// A save that the reader would refuse (too large, too deep) is not written,
// so a catalogue that loads is never replaced by one that does not. A start
// whose catalogue and backup are both unreadable moves them aside under a
// dated name and starts empty rather than ending there.
//
// A save is made in two steps: the snapshot of the catalogue's values and its
// writing, each on any thread.
//
// Not thread-safe: one write or load at a time (the catalogue serialises them).
class CatalogueFile {
public:
    static constexpr int FormatVersion = 3;
    // The largest catalogue read or written. The file is our own, so it is
    // not held to the limit of property lists found in libraries: a real
    // catalogue passes 64 MiB at about 700 libraries. Reading one takes
    // about three times its size in memory (its bytes, the reader's table of
    // its objects, the objects made), so 1 GiB (some 10,000 libraries)
    // stays within a workstation's memory while a damaged size is refused.
    static constexpr qint64 DefaultMaxBytes = qint64(1) << 30;
    static inline const QString FileName = QStringLiteral("libraries.plist");
    static inline const QString SavingSuffix = QStringLiteral(".saving");
    static inline const QString BackupSuffix = QStringLiteral(".backup");

    struct Loaded {
        QVariantList volumes; // the archived volume objects, empty when there was nothing to load
        bool fromBackup = false; // the main file was missing or unreadable
        QString keptAsidePath; // where a catalogue of an older format was moved
        // Where the catalogue and its backup were moved when neither could be read.
        QStringList unreadableKeptAs;
    };
    // Whether a value of the archive's "volumes" is a volume.
    using VolumeCheck = std::function<bool(const QVariant&)>;

    // What a save writes: the catalogue's values as plain data.
    using Snapshot = platform::ArchiveSnapshot;

    // The file in folder (created when needed at the first save), read and
    // written up to maxBytes.
    explicit CatalogueFile(QString folder, qint64 maxBytes = DefaultMaxBytes);

    QString path() const;
    QString savingPath() const;
    QString backupPath() const;

    // Archives {"version": 3, "volumes": volumes} and puts it in place.
    // On failure (an archive the reader would refuse among them) the
    // catalogue and its backup are as they were.
    Status save(const QVariantList& volumes);
    // The same in two steps: the snapshot (in buffers, when given, kept from
    // the last one), then its writing.
    // A write whose abandoned flag is set before the file is written
    // leaves the files as they were and fails.
    // threads as KeyedArchiver::snapshot() takes them (0: as many as the machine has).
    static Result<Snapshot> snapshot(
        const QVariantList& volumes, platform::ArchiveSnapshotBuffers* buffers = nullptr, int threads = 0);
    // The archive is made on up to threads threads (as
    // KeyedArchiver::writeArchive()), laid out straight in the new file.
    Status write(const Snapshot& snapshot, const std::atomic<bool>* abandoned = nullptr, int threads = 1);
    // Frees the memory kept from the last write for the next one.
    void releaseBuffers() { m_writerBuffers.release(); }
    // Reads the catalogue; falls back to the backup when the file is missing
    // or cannot be read (isVolume refuses one of its volumes, when given).
    // Nothing to read gives an empty catalogue; an older format is moved
    // aside under "libraries.plist.v<N>" and gives an empty catalogue; so do
    // a catalogue and backup that cannot be read, moved aside under
    // "<name>.unreadable-<date and time>". Fails only when a file cannot be
    // moved aside. The classes of the archive must be registered.
    Result<Loaded> load(const VolumeCheck& isVolume = {});

private:
    QString m_folder;
    platform::PropertyListLimits m_limits;
    // The memory of the last archive written, for the next one.
    platform::ArchiveWriterBuffers m_writerBuffers;
    // The catalogue could not be read and its backup was loaded: the next
    // save keeps that backup instead of backing up the unreadable file.
    bool m_keepBackup = false;
};

} // namespace qy
