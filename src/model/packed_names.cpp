#include "model/packed_names.h"

namespace qy {

PackedNames::PackedNames(const QStringList& names)
{
    qsizetype length = 0;
    for (const QString& name : names)
        length += name.size();
    m_text.reserve(length);
    m_ends.reserve(size_t(names.size()));
    for (const QString& name : names) {
        m_text.append(name);
        m_ends.push_back(uint32_t(m_text.size()));
    }
}

QStringView PackedNames::at(size_t index) const
{
    const uint32_t begin = index == 0 ? 0 : m_ends[index - 1];
    return QStringView(m_text).mid(begin, m_ends[index] - begin);
}

QStringList PackedNames::toList() const
{
    QStringList names;
    names.reserve(size());
    for (size_t i = 0; i < m_ends.size(); ++i)
        names.append(at(i).toString());
    return names;
}

bool PackedNames::contains(QStringView name) const
{
    for (size_t i = 0; i < m_ends.size(); ++i) {
        if (at(i) == name)
            return true;
    }
    return false;
}

} // namespace qy
