/*
 * Sorts the sizes of chosen media into byte counts and derives the sheet's texts and the delete
 * warning from them. The add methods fill the counts, flags and volume names; the rest only read
 * them. The two options arrive as arguments and are not stored, so a text can be asked for again
 * after an option changes without adding anything twice. Adding the same event again does count it
 * twice, whereas external files are checked for repeats.
 */
#include "cleaning/cleaning_tallies.h"

#include "model/byte_count_format.h"

#include <QCoreApplication>

#include <algorithm>

namespace qy {
namespace {

QString localized(const char* text)
{
    return QCoreApplication::translate("Cleaner", text);
}

uint64_t saturatingSubtract(uint64_t from, uint64_t amount)
{
    return from > amount ? from - amount : 0;
}

} // namespace

void CleaningTallies::addEvent(const TallyEvent& event)
{
    // HQ is absent from this list because its size may be split over three counts below.
    for (GeneratedMediaKind kind : { GeneratedMediaKind::Proxy, GeneratedMediaKind::Render, GeneratedMediaKind::Shared,
                                     GeneratedMediaKind::Flow }) {
        if (event.chosen[kind])
            internalMedia += event.sizes[kind];
    }
    if (!event.chosen[GeneratedMediaKind::HQ])
        return;
    // What moves to the offline and missing counts can only come out of this
    // event's optimized size, even when its records are older than the size.
    uint64_t hqLeft = event.sizes[GeneratedMediaKind::HQ];
    // The whole optimized size first counts as plain internal media. The loop then moves the
    // offline and missing shares out, so the three counts together grow by exactly this size.
    internalMedia += hqLeft;
    for (const HQMediaRecord& record : event.records) {
        if (!record.hqIsInternal)
            continue;
        const bool missing = record.originalState == HQMediaRecord::Missing;
        if (!missing && record.originalState != HQMediaRecord::Offline)
            continue;
        // With an optimized size of 100, an offline record of 70 followed by a missing one of 50
        // moves 70 and then only the remaining 30, leaving nothing as plain media.
        const uint64_t moved = std::min(record.size, hqLeft);
        hqLeft -= moved;
        internalMedia = saturatingSubtract(internalMedia, moved);
        (missing ? internalHQWithMissingOriginal : internalHQWithOfflineOriginal) += moved;
    }
}

void CleaningTallies::addExternalFile(const TallyExternalFile& file)
{
    // The key pairs identity with the optimized flag, so one identity can count once for each flag
    // value. The first call settles size and status; a repeat is dropped even if those differ.
    if (m_externalFiles.contains({ file.identity, file.optimized }))
        return;
    m_externalFiles.insert({ file.identity, file.optimized });
    // The state of the original matters for optimized files only; other files count as plain
    // external media whatever their status.
    if (!file.optimized || file.originalStatus == OriginalStatus::Available)
        externalMedia += file.size;
    else if (file.originalStatus == OriginalStatus::Missing)
        externalHQWithMissingOriginal += file.size;
    else
        externalHQWithOfflineOriginal += file.size;
}

void CleaningTallies::addVolume(const QString& displayName, bool hasTrash)
{
    if (hasTrash) {
        canTrashItems = true;
    } else {
        willDeleteItems = true;
        m_volumesWithoutTrash.insert(quotedName(displayName));
    }
}

QString CleaningTallies::internalCheckboxText(bool cleanHQsWithOfflineOriginals) const
{
    const uint64_t size = internalMedia + (cleanHQsWithOfflineOriginals ? internalHQWithOfflineOriginal : 0);
    return localized("Include %1 of files contained inside libraries or caches").arg(formatFileByteCount(size));
}

QString CleaningTallies::externalMediaCheckboxText(bool cleanHQsWithOfflineOriginals) const
{
    const uint64_t size = externalMedia + (cleanHQsWithOfflineOriginals ? externalHQWithOfflineOriginal : 0);
    return localized("Include %1 files that are potentially shared").arg(formatFileByteCount(size));
}

QString CleaningTallies::offlineMediaCheckboxText(bool cleanPotentiallyShared) const
{
    // The external share joins only while shared files are included, so this text has to be
    // renewed when that option changes.
    const uint64_t size = internalHQWithOfflineOriginal + (cleanPotentiallyShared ? externalHQWithOfflineOriginal : 0);
    return localized("Include %1 of optimised files which have offline originals").arg(formatFileByteCount(size));
}

QString CleaningTallies::missingMediaCheckboxText() const
{
    return localized("Note that %1 of optimized files are excluded for safety reasons")
        .arg(formatFileByteCount(internalHQWithMissingOriginal + externalHQWithMissingOriginal));
}

bool CleaningTallies::deletable(bool cleanPotentiallyShared, bool cleanHQsWithOfflineOriginals) const
{
    // The two missing counts never enter this sum, so a request holding nothing else is not
    // deletable. External files with offline originals need both options at once.
    uint64_t sum = internalMedia;
    if (cleanPotentiallyShared)
        sum += externalMedia;
    if (cleanHQsWithOfflineOriginals)
        sum += internalHQWithOfflineOriginal;
    if (cleanPotentiallyShared && cleanHQsWithOfflineOriginals)
        sum += externalHQWithOfflineOriginal;
    return sum != 0;
}

QStringList CleaningTallies::volumesWithoutTrash() const
{
    // A QSet has no fixed order, so sorting keeps the warning's wording stable.
    QStringList names(m_volumesWithoutTrash.begin(), m_volumesWithoutTrash.end());
    names.sort(Qt::CaseInsensitive);
    return names;
}

QString CleaningTallies::deleteExplanation() const
{
    // The warning is for the mixed case only: with Trash on every volume, or on none, the text is
    // empty.
    if (!canTrashItems || !willDeleteItems)
        return {};
    // The code below needs at least one name. addVolume provides it by inserting a name whenever
    // it sets willDeleteItems.
    const QStringList names = volumesWithoutTrash();
    if (names.size() == 1)
        return localized("Where possible the files you've chosen to remove will be moved to Trash, however they will be "
                  "permanently deleted from the volume %1. You'll be able to regenerate them again using Final Cut Pro.")
            .arg(names.first());
    // The names already carry their quotes, so A, B and C are joined as "A", "B" and "C".
    const QString joined = names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + localized(" and %1").arg(names.last());
    return localized("Where possible the files you've chosen to remove will be moved to Trash, however they will be "
              "permanently deleted from volumes %1. You'll be able to regenerate them again using Final Cut Pro.")
        .arg(joined);
}

QString quotedName(const QString& name)
{
    return QCoreApplication::translate("Cleaner", "\"%1\"").arg(name);
}

} // namespace qy
