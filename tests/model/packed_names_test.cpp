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
}

} // namespace
} // namespace qy
