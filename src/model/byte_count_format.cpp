/*
 * Turns byte counts into the size texts shown to the user. Counts below 1000 become translated
 * phrases; larger ones are divided by 1000 until they fit a unit, then written in the default
 * locale without trailing zeros. The gain text is put together from the same formatter.
 */
#include "model/byte_count_format.h"

#include <QCoreApplication>
#include <QLocale>

namespace qy {

QString formatFileByteCount(uint64_t bytes)
{
    if (bytes == 0)
        return QCoreApplication::translate("ByteCount", "Zero KB");
    if (bytes == 1)
        return QCoreApplication::translate("ByteCount", "1 byte");
    if (bytes < 1000)
        return QCoreApplication::translate("ByteCount", "%1 bytes").arg(bytes);
    static const char* const units[] = { "KB", "MB", "GB", "TB", "PB", "EB" };
    double value = static_cast<double>(bytes) / 1000.0;
    int unit = 0;
    const auto decimalsOf = [](int unit) { return unit == 0 ? 0 : (unit == 1 ? 1 : 2); };
    // A value that rounds up to 1000 belongs to the next unit.
    while (unit < 5 && QString::number(value, 'f', decimalsOf(unit)).toDouble() >= 1000.0) {
        // For 999600 bytes, 999.6 KB would round to 1000, so the value becomes 0.9996 MB and is
        // shown as "1 MB".
        value /= 1000.0;
        ++unit;
    }
    const int decimals = decimalsOf(unit);
    QString number = QLocale().toString(value, 'f', decimals);
    if (decimals > 0) {
        // "2.00 GB" is written "2 GB", "1.50 GB" as "1.5 GB".
        const QChar point = QLocale().decimalPoint().at(0);
        // Requiring the decimal point protects whole digits: "10.0" loses one zero, the loop stops
        // at "10.", and the point goes next, leaving "10".
        while (number.endsWith(QLatin1Char('0')) && number.contains(point))
            number.chop(1);
        if (number.endsWith(point))
            number.chop(1);
    }
    return QStringLiteral("%1 %2").arg(number, QLatin1String(units[unit]));
}

QString formatGain(uint64_t gain, uint64_t potentialGain)
{
    if (gain == 0)
        return formatFileByteCount(potentialGain);
    return QStringLiteral("%1 / %2").arg(formatFileByteCount(gain), formatFileByteCount(potentialGain));
}

} // namespace qy
