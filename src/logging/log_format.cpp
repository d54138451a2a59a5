/*
 * Copies the text from a position on, turning each pair of percent signs into one: "50%%" gives
 * "50%".
 */
#include "logging/log_format.h"

namespace qy::detail {

QString literalText(QStringView fmt, qsizetype from)
{
    QString out;
    out.reserve(fmt.size() - from);
    for (qsizetype i = from; i < fmt.size(); ++i) {
        if (fmt[i] == u'%' && i + 1 < fmt.size() && fmt[i + 1] == u'%')
            ++i;
        out += fmt[i];
    }
    return out;
}

} // namespace qy::detail
