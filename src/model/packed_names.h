#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace qy {

// A list of names (an event's original media files: hundreds an event, millions
// on an editor's disks) kept in one text and the end of each name in it,
// instead of a text of its own for each.
class PackedNames {
public:
    PackedNames() = default;
    explicit PackedNames(const QStringList& names);

    QStringList toList() const;
    bool contains(QStringView name) const;
    qsizetype size() const { return qsizetype(m_ends.size()); }
    bool isEmpty() const { return m_ends.empty(); }

private:
    QStringView at(size_t index) const;

    QString m_text;
    std::vector<uint32_t> m_ends;
};

} // namespace qy
