#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace qy {

// Display texts of model values. Byte counts use formatFileByteCount, the one
// size format of the application.

// Empty below one byte, else the byte count followed by " / ".
QString formatByteSizeWithSlash(int64_t bytes);

// A date in the medium style, "Today" or "Yesterday" in place of the day
// when it is one of them, with the time in the short style for those two
// days. An invalid date gives the empty string.
QString formatRelativeDate(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTime());

// "1 item", "0 items", "2 items".
QString formatItemCount(qint64 count);

} // namespace qy
