#pragma once

#include <QString>
#include <QStringView>

namespace qy {

// One printf conversion ("%d", "%5.1f", "%-8s", "%llu"...) applied to a typed
// value. The length modifier of the directive is replaced by the one the
// value needs, and a value of another type than the conversion expects is
// converted, never reinterpreted, so a wrong directive cannot crash.

// Length of the conversion that starts with the "%" at `at`, or 0 when none is complete.
qsizetype printfConversionLength(QStringView format, qsizetype at);

QString formatPrintfConversion(QStringView directive, long long value);
QString formatPrintfConversion(QStringView directive, unsigned long long value);
QString formatPrintfConversion(QStringView directive, double value);
QString formatPrintfConversion(QStringView directive, const QString& value);

} // namespace qy
