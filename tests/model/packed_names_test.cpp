#include "model/packed_names.h"

#include <gtest/gtest.h>

namespace qy {
namespace {

// The names come back as they went in, in their order, whatever they hold.
TEST(PackedNamesTest, GivesBackTheNamesAsGiven)
{
    const QStringList lists[] = {
        {},
        { QStringLiteral("Clip 1.mov") },
        { QStringLiteral("A001C003.mov"), QString(), QStringLiteral("A001C003.mov"), QStringLiteral("Été à Zürich.mxf") },
        { QStringLiteral("ab"), QStringLiteral("c"), QStringLiteral("abc"), QStringLiteral("bc") },
        // Beyond Latin-1, with Latin-1 names beside.
        { QStringLiteral("Clip 1.mov"), QStringLiteral("東京 – 2.mov"), QStringLiteral("Été.mov"), QString() },
    };
    for (const QStringList& names : lists) {
        const PackedNames packed(names);
        EXPECT_EQ(packed.toList(), names) << names.join(u'|').toStdString();
        EXPECT_EQ(packed.size(), names.size());
        for (const QString& name : names)
            EXPECT_TRUE(packed.contains(name)) << name.toStdString();
    }
    // Whole names only: neither a name's part nor two names run together.
    const PackedNames packed(lists[3]);
    for (const QString& absent : { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("abcbc"), QStringLiteral("cab") })
        EXPECT_FALSE(packed.contains(absent)) << absent.toStdString();
    EXPECT_FALSE(PackedNames().contains(QString()));
    // A name beyond Latin-1 is not found among Latin-1 ones it would fold to.
    EXPECT_FALSE(PackedNames({ QStringLiteral("a?.mov"), QStringLiteral("a.mov") }).contains(QStringLiteral("a–.mov")));
    EXPECT_FALSE(PackedNames(lists[4]).contains(QStringLiteral("東京")));
}

} // namespace
} // namespace qy
