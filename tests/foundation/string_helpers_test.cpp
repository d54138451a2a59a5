/*
 * Checks the string functions for identifiers, path containment and version order, mostly by
 * running tables of inputs against expected results. The version tests go from the kind of a
 * leading character, to the parts a string is cut into, to the order of two whole strings. No test
 * keeps state for another.
 */
#include "foundation/string_helpers.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace qy {
namespace {

TEST(StringHelpers, CreateUUIDGivesDistinctUpperCaseIdentifiers)
{
    const QString a = createUUID();
    const QString b = createUUID();
    const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
    EXPECT_TRUE(form.match(b).hasMatch()) << b.toStdString();
    EXPECT_NE(a, b);
}

struct SubpathCase {
    const char* path;
    const char* parent;
    bool below;
};

TEST(StringHelpers, IsSubpathOfPath)
{
    // Containment ignores case by default, counts a path as below itself and respects whole
    // components, so "/a/bc" is not below "/a/b". An empty parent contains nothing, not even the
    // empty path.
    const SubpathCase cases[] = {
        { "/Volumes/A/Lib.fcpbundle/x", "/volumes/a/lib.fcpbundle", true },
        { "/Volumes/A/Lib.fcpbundle/x", "/Volumes/A/Lib.fcpbundle/", true },
        { "/Volumes/A/Lib.fcpbundle2", "/Volumes/A/Lib.fcpbundle", false },
        { "/Volumes/A/Lib.fcpbundle", "/Volumes/A/Lib.fcpbundle", true },
        { "/Volumes/A", "/", true },
        { "/", "/", true },
        { "/a/b", "", false },
        { "", "", false },
        { "/a/b/c", "/a/b//", true },
        { "/a/b/", "/a/b/", true },
        { "/a/b/", "/a/b//", false },
        { "/a/bc", "/a/b", false },
        { "/a", "/a/b", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSubpathOfPath(QString::fromUtf8(c.path), QString::fromUtf8(c.parent)), c.below)
            << c.path << " below " << c.parent;

    EXPECT_FALSE(isSubpathOfPath(QStringLiteral("/data/lib.fcpbundle/x"), QStringLiteral("/data/Lib.fcpbundle"),
                                 Qt::CaseSensitive));
}

TEST(StringHelpers, CharacterKinds)
{
    EXPECT_EQ(typeOfCharacter(u"7"), VersionPartKind::Number);
    // The first character decides: "b2" is Text although it ends in a digit.
    EXPECT_EQ(typeOfCharacter(u"b2"), VersionPartKind::Text);
    for (QStringView s : { u".", u" ", u"\n", u"-", u"(", u"," })
        EXPECT_EQ(typeOfCharacter(s), VersionPartKind::Separator) << s.toString().toStdString();
    // Empty input has no character to classify and counts as Text, not as Separator.
    EXPECT_EQ(typeOfCharacter(u""), VersionPartKind::Text);
}

TEST(StringHelpers, SplitVersionString)
{
    // Each separator is a part of its own, so ".." gives two entries, while a run of digits stays
    // whole.
    EXPECT_EQ(splitVersionString(QStringLiteral("1.0..2")),
              (QStringList { "1", ".", "0", ".", ".", "2" }));
    // A change between digits and letters also cuts: "1b2" gives "1", "b", "2".
    EXPECT_EQ(splitVersionString(QStringLiteral("10.3.1b2")),
              (QStringList { "10", ".", "3", ".", "1", "b", "2" }));
    EXPECT_EQ(splitVersionString(QStringLiteral("10.4 beta")),
              (QStringList { "10", ".", "4", " ", "beta" }));
    EXPECT_TRUE(splitVersionString(QString()).isEmpty());
}

struct VersionCase {
    const char* a;
    const char* b;
    int expected; // -1: a is older, 0: same, 1: a is newer
};

TEST(StringHelpers, CompareVersion)
{
    // Numbers compare by value, so 1.10 is newer than 1.9. An extra number makes a version newer,
    // but extra text makes it older: 1.0b1 comes before 1.0. Different separators are equal. A
    // number beyond the signed 64-bit range equals the largest value in it.
    const VersionCase cases[] = {
        { "10.3", "10.3", 0 },
        { "1.10", "1.9", 1 },
        { "10.10", "10.9", 1 },
        { "10.2.6", "10.3", -1 },
        { "10.4.1", "10.4", 1 },
        { "1.0", "1.0.1", -1 },
        { "1.0", "1.0b1", 1 },
        { "1.0b", "1.0", -1 },
        { "1.0", "1.0 ", -1 },
        { "1a", "1.0", -1 },
        { "1.0", "1 0", 0 },
        { "1-0", "1.0", 0 },
        { "", "1", -1 },
        { "", "", 0 },
        { "Beta", "alpha", -1 },
        { "99999999999999999999", "9223372036854775807", 0 },
        { "10.2", "10.3", -1 },
    };
    for (const auto& c : cases) {
        const auto order = compareVersion(QString::fromUtf8(c.a), QString::fromUtf8(c.b));
        const int got = order < 0 ? -1 : order > 0 ? 1 : 0;
        EXPECT_EQ(got, c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
    }
}

} // namespace
} // namespace qy
