#include "model/compact_uuid.h"

#include "platform/keyed_archiver.h"

#include <array>
#include <tuple>

namespace qy {

namespace {

constexpr qsizetype kCanonicalLength = 36;

// QUuid's text without braces, in capitals, spelt straight where it goes: a
// save writes the identifier of every linked original this way, and
// QUuid::toString() then toUpper() took three allocations each.
void spellCanonical(const QUuid& uuid, QChar* text)
{
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    char16_t* out = reinterpret_cast<char16_t*>(text);
    const auto put = [&out](quint32 value, int digits) {
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
            *out++ = kDigits[(value >> shift) & 0xF];
    };
    put(uuid.data1, 8);
    *out++ = u'-';
    put(uuid.data2, 4);
    *out++ = u'-';
    put(uuid.data3, 4);
    *out++ = u'-';
    for (int i = 0; i < 8; ++i) {
        if (i == 2)
            *out++ = u'-';
        put(uuid.data4[i], 2);
    }
}

QString canonicalText(const QUuid& uuid)
{
    QString text(kCanonicalLength, Qt::Uninitialized);
    spellCanonical(uuid, text.data());
    return text;
}

// Whether the text is of the form canonicalText() gives, read without making
// any text: a catalogue's load reads hundreds of thousands of identifiers.
bool isCanonical(const QString& text)
{
    if (text.size() != kCanonicalLength)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != u'-' : !((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

} // namespace

CompactUuid::CompactUuid(const QString& text)
{
    const QUuid uuid = isCanonical(text) ? QUuid::fromString(text) : QUuid();
    if (!uuid.isNull())
        m_uuid = uuid;
    else if (!text.isNull())
        m_text = std::make_unique<QString>(text);
}

CompactUuid::CompactUuid(const CompactUuid& other)
    : m_uuid(other.m_uuid)
    , m_text(other.m_text ? std::make_unique<QString>(*other.m_text) : nullptr)
{
}

CompactUuid& CompactUuid::operator=(const CompactUuid& other)
{
    if (this != &other) {
        m_uuid = other.m_uuid;
        m_text = other.m_text ? std::make_unique<QString>(*other.m_text) : nullptr;
    }
    return *this;
}

CompactUuid CompactUuid::created()
{
    CompactUuid uuid;
    uuid.m_uuid = QUuid::createUuid();
    return uuid;
}

QString CompactUuid::text() const
{
    if (m_text)
        return *m_text;
    return m_uuid.isNull() ? QString() : canonicalText(m_uuid);
}

QString CompactUuid::textIn(platform::KeyedArchiver& archiver) const
{
    if (m_text || m_uuid.isNull())
        return text();
    return archiver.text(kCanonicalLength, [this](QChar* out) { spellCanonical(m_uuid, out); });
}

bool CompactUuid::operator==(const CompactUuid& other) const
{
    if (!m_text && !other.m_text)
        return m_uuid == other.m_uuid;
    return m_text && other.m_text && *m_text == *other.m_text;
}

bool CompactUuid::operator<(const CompactUuid& other) const
{
    if (m_text || other.m_text)
        return text() < other.text();
    // The canonical text spells the fields in this order, each in digits
    // ordered as their values are.
    if (m_uuid.isNull() || other.m_uuid.isNull())
        return m_uuid.isNull() && !other.m_uuid.isNull();
    const auto fields = [](const QUuid& u) {
        return std::tuple(u.data1, u.data2, u.data3, std::to_array(u.data4));
    };
    return fields(m_uuid) < fields(other.m_uuid);
}

} // namespace qy
