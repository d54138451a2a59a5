#include "model/compact_uuid.h"

namespace qy {

namespace {

QString canonicalText(const QUuid& uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

CompactUuid::CompactUuid(const QString& text)
{
    const QUuid uuid = QUuid::fromString(text);
    if (!uuid.isNull() && canonicalText(uuid) == text) {
        m_uuid = uuid;
        m_compact = true;
    } else {
        m_text = text;
    }
}

CompactUuid CompactUuid::created()
{
    CompactUuid uuid;
    uuid.m_uuid = QUuid::createUuid();
    uuid.m_compact = true;
    return uuid;
}

QString CompactUuid::text() const
{
    return m_compact ? canonicalText(m_uuid) : m_text;
}

} // namespace qy
