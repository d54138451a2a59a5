#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <vector>

namespace qy {

// What an event knows of one optimized file whose original lies outside the
// library, keyed by the file's leaf name without extension.
struct HQMediaRecord {
    static inline const QString Missing = QStringLiteral("missing");
    static inline const QString Offline = QStringLiteral("offline");

    bool hqIsInternal = false;
    QString originalState; // "missing", "offline" or anything else
    uint64_t size = 0;
};
using HQMediaRecords = QHash<QString, HQMediaRecord>;

// One original of an event that lies outside the library, as seen now.
struct OriginalReference {
    QString internalLeafName; // the name of the event's link to it
    bool volumeOnline = false;
    QString fullPath;
};

enum class OriginalStatus { Available, Offline, Missing };

// Decides whether an optimized file may go. A file whose original is missing
// (by its record or because the file is gone from a mounted disk) always
// stays; one whose original is on a disk that is not mounted goes only when
// the user allowed it; any other goes. Missing wins over offline.
class HQMediaRule {
public:
    HQMediaRule() = default;
    // Builds the offline and missing name lists from the event's references.
    HQMediaRule(HQMediaRecords records, const std::vector<OriginalReference>& originals);

    // The status of the original of the optimized file with that leaf name
    // (without extension).
    OriginalStatus statusOf(const QString& baseName) const;

    static bool goes(OriginalStatus status, bool evenIfOriginalIsOffline)
    {
        return status == OriginalStatus::Available || (status == OriginalStatus::Offline && evenIfOriginalIsOffline);
    }
    // Several statuses of one shared file: missing wins, then offline.
    static OriginalStatus combined(OriginalStatus a, OriginalStatus b) { return a > b ? a : b; }

    const HQMediaRecords& records() const { return m_records; }

private:
    HQMediaRecords m_records;
    QSet<QString> m_offline;
    QSet<QString> m_missing;
};

// The leaf name without its last extension ("a.b.mov" gives "a.b").
QString baseNameOf(const QString& leafName);

} // namespace qy
