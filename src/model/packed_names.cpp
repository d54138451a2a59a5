/*
 * Packs a list of names into one buffer and reads them back as slices of it. The constructor
 * chooses once between one and two bytes a character and records where each name ends; anyName()
 * then cuts out the slices, and both the conversions to lists and the search are built on it.
 */
#include "model/packed_names.h"

#include "platform/keyed_archiver.h"

#include <algorithm>
#include <type_traits>

namespace qy {

namespace {

bool isLatin1(const QString& name)
{
    return std::ranges::all_of(name, [](QChar c) { return c.unicode() < 0x100; });
}

} // namespace

PackedNames::PackedNames(const QStringList& names)
{
    qsizetype length = 0;
    for (const QString& name : names)
        length += name.size();
    m_ends.reserve(size_t(names.size()));
    if (std::ranges::all_of(names, isLatin1)) {
        m_latin1.reserve(length);
        for (const QString& name : names) {
            m_latin1.append(name.toLatin1());
            // The running length is the name's end: "a.mov" and "b.mp4" give 5 and 10, so the
            // second name is the 5 characters from 5.
            m_ends.push_back(uint32_t(m_latin1.size()));
        }
        return;
    }
    m_text.reserve(length);
    for (const QString& name : names) {
        m_text.append(name);
        m_ends.push_back(uint32_t(m_text.size()));
    }
}

// Calls found with each name (a QLatin1StringView or a QStringView) until it
// answers true; answers whether it did.
template <typename Found>
bool PackedNames::anyName(Found found) const
{
    for (size_t i = 0; i < m_ends.size(); ++i) {
        const uint32_t from = begin(i);
        const qsizetype length = m_ends[i] - from;
        // A null m_text marks the Latin-1 form; the other form holds at least one character from
        // 0x100 up, so its text is not null.
        if (m_text.isNull() ? found(QLatin1StringView(m_latin1.constData() + from, length))
                            : found(QStringView(m_text).mid(from, length)))
            return true;
    }
    return false;
}

// Each name, made a text by text(name).
template <typename Text>
QStringList PackedNames::listOf(Text text) const
{
    QStringList names;
    names.reserve(size());
    anyName([&](auto name) {
        names.append(text(name));
        // False keeps anyName() going to the last name.
        return false;
    });
    return names;
}

QStringList PackedNames::toList() const
{
    return listOf([](auto name) { return name.toString(); });
}

QStringList PackedNames::textsIn(platform::KeyedArchiver& archiver) const
{
    return listOf([&archiver](auto name) {
        return archiver.text(name.size(), [&name](QChar* out) {
            // In the Latin-1 case QLatin1Char turns a byte such as 0xE9 into U+00E9, whatever the
            // sign of char.
            if constexpr (std::is_same_v<decltype(name), QStringView>)
                std::ranges::copy(name, out);
            else
                std::ranges::transform(name, out, [](char c) { return QChar(QLatin1Char(c)); });
        });
    });
}

bool PackedNames::contains(QStringView name) const
{
    return anyName([&](auto packed) { return packed == name; });
}

} // namespace qy
