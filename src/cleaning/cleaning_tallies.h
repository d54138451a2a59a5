#pragma once

#include "cleaning/hq_media_rule.h"
#include "model/generated_media_kind.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <vector>

namespace qy {

// One event as the tallies see it: its ticked kinds, their sizes and the
// records of its optimized files whose originals lie outside the library.
struct TallyEvent {
    PerKind<bool> chosen;
    PerKind<uint64_t> sizes;
    HQMediaRecords records;
};

// One ticked file of an external media folder. Files shared by several
// events are counted once, by identity.
struct TallyExternalFile {
    const void* identity = nullptr;
    uint64_t size = 0;
    bool optimized = false;
    OriginalStatus originalStatus = OriginalStatus::Available;
};

// The six byte counts of a cleaning request and what follows from them:
// the texts of the pre-cleaning sheet, whether anything can be removed,
// and which disks have no Trash. Counts never wrap: a subtraction stops at
// zero.
class CleaningTallies {
public:
    uint64_t internalMedia = 0;
    uint64_t internalHQWithOfflineOriginal = 0;
    uint64_t internalHQWithMissingOriginal = 0;
    uint64_t externalMedia = 0;
    uint64_t externalHQWithOfflineOriginal = 0;
    uint64_t externalHQWithMissingOriginal = 0;
    bool canTrashItems = false;
    bool willDeleteItems = false;

    void addEvent(const TallyEvent& event);
    void addExternalFile(const TallyExternalFile& file);
    // A disk holding ticked media.
    void addVolume(const QString& displayName, bool hasTrash);

    // Texts and states for the two options.
    QString internalCheckboxText(bool cleanHQsWithOfflineOriginals) const;
    QString externalMediaCheckboxText(bool cleanHQsWithOfflineOriginals) const;
    QString offlineMediaCheckboxText(bool cleanPotentiallyShared) const;
    QString missingMediaCheckboxText() const;
    bool deletable(bool cleanPotentiallyShared, bool cleanHQsWithOfflineOriginals) const;
    bool trashable(bool cleanPotentiallyShared, bool cleanHQsWithOfflineOriginals) const
    {
        return deletable(cleanPotentiallyShared, cleanHQsWithOfflineOriginals) && canTrashItems;
    }

    // Which groups of the sheet have anything to show.
    bool showsInternalGroup() const { return internalMedia + internalHQWithOfflineOriginal != 0; }
    bool showsExternalGroup() const { return externalMedia + externalHQWithOfflineOriginal != 0; }
    bool showsOfflineGroup() const { return internalHQWithOfflineOriginal + externalHQWithOfflineOriginal != 0; }
    bool showsMissingGroup() const { return internalHQWithMissingOriginal + externalHQWithMissingOriginal != 0; }

    // The quoted names of the disks without Trash, sorted.
    QStringList volumesWithoutTrash() const;
    // The informative text of the warning shown when some files cannot go
    // to a Trash; empty when it is not needed.
    QString deleteExplanation() const;

private:
    QSet<QString> m_volumesWithoutTrash;
    QSet<std::pair<const void*, bool>> m_externalFiles;
};

// The name in double quotes.
QString quotedName(const QString& name);

} // namespace qy
