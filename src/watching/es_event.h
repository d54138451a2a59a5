/*
 * Carries one change from a stream to its receiver as a plain value: an identifier, a time, a path
 * and a word of flag bits. The predicates all read that one word, so several can hold for the same
 * event, because the stream ors together what it gathered for a path. There are no setters, but a
 * whole event can be copied or moved, which is how a stream keeps its last one.
 */
#pragma once

#include <QDateTime>
#include <QString>

namespace qy {

// One immutable file-system event as delivered by ESEvents. The flag values
// are the classic event-stream bits that the catalogue's handlers test.
class ESEvent {
public:
    // Each value is a single bit, so a word can hold any mix: 0x11100 reads as created, modified
    // and file at once.
    enum Flag : quint32 {
        MustScanSubDirs = 0x1,
        UserDropped = 0x2,
        KernelDropped = 0x4,
        EventIdsWrapped = 0x8,
        HistoryDone = 0x10,
        RootChanged = 0x20,
        Mount = 0x40,
        Unmount = 0x80,
        ItemCreated = 0x100,
        ItemRemoved = 0x200,
        ItemInodeMetaMod = 0x400,
        ItemRenamed = 0x800,
        ItemModified = 0x1000,
        ItemFinderInfoMod = 0x2000,
        ItemChangeOwner = 0x4000,
        ItemXattrMod = 0x8000,
        ItemIsFile = 0x10000,
        ItemIsDir = 0x20000,
        ItemIsSymlink = 0x40000,
    };

    ESEvent(quint64 identifier, QDateTime date, QString path, quint32 flags);

    quint64 identifier() const { return m_identifier; }
    const QDateTime& date() const { return m_date; }
    // The standardized absolute path of the item the event is about.
    const QString& path() const { return m_path; }
    quint32 flags() const { return m_flags; }

    // Zero is the absence of every bit, so it can't be tested through has(). Once merged with a
    // flagged change for the same path, the event no longer counts as generic.
    bool isGenericChange() const { return m_flags == 0; }
    bool mustRescanSubDirectories() const { return has(MustScanSubDirs); }
    bool isUserDropped() const { return has(UserDropped); }
    bool isKernelDropped() const { return has(KernelDropped); }
    bool isEventIdentifiersWrapped() const { return has(EventIdsWrapped); }
    bool isHistoryDone() const { return has(HistoryDone); }
    bool isRootChanged() const { return has(RootChanged); }
    bool didVolumeMount() const { return has(Mount); }
    bool didVolumeUnmount() const { return has(Unmount); }
    bool isCreated() const { return has(ItemCreated); }
    bool isRemoved() const { return has(ItemRemoved); }
    bool isInodeMetadataModified() const { return has(ItemInodeMetaMod); }
    bool isRenamed() const { return has(ItemRenamed); }
    bool isModified() const { return has(ItemModified); }
    bool isFinderInfoModified() const { return has(ItemFinderInfoMod); }
    bool didChangeOwner() const { return has(ItemChangeOwner); }
    bool isXattrModified() const { return has(ItemXattrMod); }
    bool isFile() const { return has(ItemIsFile); }
    bool isDir() const { return has(ItemIsDir); }
    bool isSymlink() const { return has(ItemIsSymlink); }

    QString description() const;

private:
    bool has(Flag flag) const { return (m_flags & flag) != 0; }

    quint64 m_identifier;
    QDateTime m_date;
    QString m_path;
    quint32 m_flags;
};

} // namespace qy
