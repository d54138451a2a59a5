/*
 * Fills the event record by moving its date and path in, and renders it as one line of text with
 * the flags in decimal and the path as a file URL.
 */
#include "watching/es_event.h"

#include <QUrl>

#include <utility>

namespace qy {

ESEvent::ESEvent(quint64 identifier, QDateTime date, QString path, quint32 flags)
    : m_identifier(identifier), m_date(std::move(date)), m_path(std::move(path)), m_flags(flags)
{
}

QString ESEvent::description() const
{
    return QStringLiteral("<ESEvent: %1 { identifier = %2, URL = %3, flags = %4, date = %5 }>")
        .arg(QStringLiteral("0x%1").arg(quintptr(this), 0, 16))
        .arg(m_identifier)
        .arg(QUrl::fromLocalFile(m_path).toString())
        .arg(m_flags)
        .arg(m_date.toString(Qt::ISODateWithMs));
}

} // namespace qy
