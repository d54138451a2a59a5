/*
 * Sorts an event's outside originals into offline and missing names, then answers for an optimized
 * file by looking its name up in those sets and in the event's records.
 */
#include "cleaning/hq_media_rule.h"
#include "platform/path_bytes.h"


namespace qy {

HQMediaRule::HQMediaRule(HQMediaRecords records, const std::vector<OriginalReference>& originals)
    : m_records(std::move(records))
{
    for (const OriginalReference& original : originals) {
        const QString name = baseNameOf(original.internalLeafName);
        // The path is checked only on an online volume; otherwise an unplugged disk would make its
        // originals look missing.
        if (!original.volumeOnline)
            m_offline.insert(name);
        else if (original.fullPath.isEmpty() || !platform::pathExists(original.fullPath))
            m_missing.insert(name);
    }
}

OriginalStatus HQMediaRule::statusOf(const QString& baseName) const
{
    const auto record = m_records.constFind(baseName);
    const bool hasRecord = record != m_records.constEnd();
    if (m_missing.contains(baseName) || (hasRecord && record->originalState == HQMediaRecord::Missing))
        return OriginalStatus::Missing;
    if (m_offline.contains(baseName) || (hasRecord && record->originalState == HQMediaRecord::Offline))
        return OriginalStatus::Offline;
    return OriginalStatus::Available;
}

QString baseNameOf(const QString& leafName)
{
    const int dot = leafName.lastIndexOf(QLatin1Char('.'));
    // A dot at index 0 does not start an extension: ".mov" stays whole, while "a.mov" gives "a".
    return dot > 0 ? leafName.left(dot) : leafName;
}

} // namespace qy
