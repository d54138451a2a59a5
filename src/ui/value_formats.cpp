/*
 * Turns sizes, dates and counts into short display texts, with the words taken from Qt's
 * translations and the date layout from the default locale.
 */
#include "ui/value_formats.h"

#include "model/byte_count_format.h"

#include <QCoreApplication>
#include <QLocale>

namespace qy {

QString formatByteSizeWithSlash(int64_t bytes)
{
    // Zero and negative sizes leave here, so the cast to unsigned below cannot wrap.
    if (bytes < 1)
        return {};
    return formatFileByteCount(static_cast<uint64_t>(bytes)) + QStringLiteral(" / ");
}

QString formatRelativeDate(const QDateTime& date, const QDateTime& now)
{
    if (!date.isValid())
        return {};
    const QLocale locale;
    // Days are compared in local time, not by elapsed hours: 23:50 seen at 00:10 is already
    // Yesterday.
    const QDate day = date.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    QString dayText;
    if (day == today)
        dayText = QCoreApplication::translate("DateFormat", "Today");
    else if (day == today.addDays(-1))
        dayText = QCoreApplication::translate("DateFormat", "Yesterday");
    else
        return locale.toString(day, QStringLiteral("d MMM yyyy"));
    return QStringLiteral("%1, %2").arg(dayText, locale.toString(date.toLocalTime().time(), QLocale::ShortFormat));
}

QString formatItemCount(qint64 count)
{
    return count == 1 ? QCoreApplication::translate("ItemCount", "%1 item").arg(count)
                      : QCoreApplication::translate("ItemCount", "%1 items").arg(count);
}

} // namespace qy
