#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace qy::platform {
class KeyedArchiver;
}

namespace qy {

// A list of names (an event's original media files: hundreds an event, millions
// on an editor's disks) kept in one text and the end of each name in it,
// instead of a text of its own for each. Names of Latin-1 characters only,
// most file names, take one byte a character.
class PackedNames {
public:
    PackedNames() = default;
    explicit PackedNames(const QStringList& names);

    QStringList toList() const;
    // The same names spelt in an archive's own memory (see
    // KeyedArchiver::text()), for that archive only.
    QStringList textsIn(platform::KeyedArchiver& archiver) const;
    bool contains(QStringView name) const;
    qsizetype size() const { return qsizetype(m_ends.size()); }
    bool isEmpty() const { return m_ends.empty(); }

private:
    uint32_t begin(size_t index) const { return index == 0 ? 0 : m_ends[index - 1]; }
    template <typename Found>
    bool anyName(Found found) const;
    template <typename Text>
    QStringList listOf(Text text) const;

    // One of the two holds the names: the Latin-1 one when each name fits.
    QByteArray m_latin1;
    QString m_text;
    std::vector<uint32_t> m_ends;
};

} // namespace qy
