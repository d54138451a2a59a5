/*
 * Tests the limits put on typed text and the wording of sizes, dates and counts. A limit function
 * takes a proposed edit (the text before, the start and length of the selection being replaced,
 * the whole text after) and gives back nothing when the edit may stand, or else the text and
 * cursor position to use instead. Two tests call these functions directly, and a third types into
 * line edits to see the correction arrive in the field.
 */
#include "ui/text_limits.h"
#include "ui/value_formats.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace qy {
namespace {

struct LengthCase {
    const char* name;
    ProposedEdit edit;
    qsizetype maximum;
    // Empty when the edit is accepted as it stands.
    std::optional<CorrectedEdit> expected;
};

TEST(TextLimits, LengthIsKeptByCuttingWhatWasTyped)
{
    const QString full749(749, QLatin1Char('a'));
    const QString full750(750, QLatin1Char('a'));
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xAC"); // two UTF-16 units
    // The room for typed text is the maximum less what stays of the old text. With "abcd" and a
    // maximum of 5 that is 1, so only the X of "XYZ" goes in, with the cursor after it at 3. One
    // unit over a selection of 3 makes 750 into 748, so nothing is corrected.
    const LengthCase cases[] = {
        { "paste of 5 into 749 of 750 inserts one", { full749, 749, 0, full749 + "bcdef" }, 750,
          CorrectedEdit { full749 + "b", 750 } },
        { "typing over a selection of 3 at the maximum is accepted", { full750, 10, 3, full750.left(10) + "x" + full750.mid(13) },
          750, std::nullopt },
        { "paste in the middle keeps the text after it", { "abcd", 2, 0, "abXYZcd" }, 5, CorrectedEdit { "abXcd", 3 } },
        { "a character of two units is never cut in half", { "abc", 3, 0, "abc" + emoji }, 4, CorrectedEdit { "abc", 3 } },
        { "a text already too long never grows", { "abcdef", 6, 0, "abcdefg" }, 4, CorrectedEdit { "abcdef", 6 } },
    };
    for (const LengthCase& c : cases)
        EXPECT_EQ(limitLength(c.edit, c.maximum), c.expected) << c.name;
}

// A "/" stays, and so does a name too long for the disk: the rename refuses
// them with their reason, where a name changed unseen would be renamed to.
TEST(TextLimits, FileNamesLoseColonsOnly)
{
    const QString long300(300, QLatin1Char('n'));
    EXPECT_EQ(limitFileName({ "ab", 1, 0, "a/b" }), std::nullopt);
    // "Old" is replaced by "a:b/c"; without the colon 4 units are left, so the cursor stands at 4.
    EXPECT_EQ(limitFileName({ "Old Name", 0, 3, "a:b/c Name" }), (CorrectedEdit { "ab/c Name", 4 }));
    EXPECT_EQ(limitFileName({ "", 0, 0, long300 }), std::nullopt);
    EXPECT_EQ(limitFileName({ "", 0, 0, long300 + ":" }), (CorrectedEdit { long300, 300 }));
    EXPECT_EQ(limitFileName({ "Name", 4, 0, "Name 2" }), std::nullopt);
}

TEST(TextLimits, LineEditTakesTheCorrectedText)
{
    QLineEdit field;
    limitFileNameLineEdit(&field);
    field.setText(QStringLiteral("Wedding"));
    field.setCursorPosition(7);
    // Each key is an edit of its own: the cursor goes from 7 to 8 with "/", stays there for ":",
    // and reaches 9 with "2".
    QTest::keyClicks(&field, QStringLiteral("/:2"));
    EXPECT_EQ(field.text(), QStringLiteral("Wedding/2"));
    EXPECT_EQ(field.cursorPosition(), 9);

    QLineEdit comment;
    limitLineEdit(&comment, 5);
    QTest::keyClicks(&comment, QStringLiteral("abcdefgh"));
    EXPECT_EQ(comment.text(), QStringLiteral("abcde"));
}

TEST(ValueFormats, SizesDatesAndCounts)
{
    // No size gives no slash either.
    EXPECT_EQ(formatByteSizeWithSlash(0), QString());
    EXPECT_EQ(formatByteSizeWithSlash(1), QStringLiteral("1 byte / "));
    EXPECT_EQ(formatByteSizeWithSlash(1500000), QStringLiteral("1.5 MB / "));

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    const QDateTime now(QDate(2026, 12, 12), QTime(16, 0));
    EXPECT_EQ(formatRelativeDate(QDateTime(QDate(2026, 12, 12), QTime(14, 5)), now), QStringLiteral("Today, 14:05"));
    // Calendar days count, not hours: this is 30.5 hours before now.
    EXPECT_EQ(formatRelativeDate(QDateTime(QDate(2026, 12, 11), QTime(9, 30)), now), QStringLiteral("Yesterday, 09:30"));
    EXPECT_EQ(formatRelativeDate(QDateTime(QDate(2026, 12, 5), QTime(9, 30)), now), QStringLiteral("5 Dec 2026"));
    EXPECT_EQ(formatRelativeDate(QDateTime(), now), QString());
    // The default locale belongs to the whole process, so later tests would otherwise format in
    // British English.
    QLocale::setDefault(QLocale::c());

    EXPECT_EQ(formatItemCount(0), QStringLiteral("0 items"));
    EXPECT_EQ(formatItemCount(1), QStringLiteral("1 item"));
    EXPECT_EQ(formatItemCount(2), QStringLiteral("2 items"));
}

} // namespace
} // namespace qy
