/*
 * Checks that directives are replaced by their arguments in order and that a format which does not
 * fit its arguments yields readable text.
 */
#include "logging/log_format.h"

#include <gtest/gtest.h>

namespace qy {
namespace {

TEST(LogFormat, ObjectsNumbersAndLiterals)
{
    EXPECT_EQ(logFormat("Version %@", QStringLiteral("1.2")), QStringLiteral("Version 1.2"));
    EXPECT_EQ(logFormat("%d files, %@", 3, QStringLiteral("ok")), QStringLiteral("3 files, ok"));
    // Two to the fortieth does not fit into 32 bits, so a shortened argument would show.
    EXPECT_EQ(logFormat("%llu bytes", quint64(1) << 40), QStringLiteral("1099511627776 bytes"));
    EXPECT_EQ(logFormat("%.2f%%", 12.345), QStringLiteral("12.35%"));
    EXPECT_EQ(logFormat("error = %s", "EPERM"), QStringLiteral("error = EPERM"));
    EXPECT_EQ(logFormat("%@", nullptr), QStringLiteral("(null)"));
    EXPECT_EQ(logFormat("Caf\u00e9 \u00ab%@\u00bb 100%%", "x"), QStringLiteral("Caf\u00e9 \u00abx\u00bb 100%"));
}

TEST(LogFormat, MalformedFormatsStayLiteral)
{
    EXPECT_EQ(logFormat("100%", 5), QStringLiteral("100%"));
    // A directive without an argument stays as written, while surplus arguments are dropped.
    EXPECT_EQ(logFormat("%d/%@", 1), QStringLiteral("1/%@"));
    EXPECT_EQ(logFormat("no directive", 1, 2), QStringLiteral("no directive"));
    // The type of the argument wins over the directive.
    EXPECT_EQ(logFormat("%ld as double", 2.5), QStringLiteral("2.5 as double"));
}

} // namespace
} // namespace qy
