/*
 * Checks how a search text is matched against a field and what a condition holds before it is set
 * up. A test sets the text and then asks matches() about one field, or hands the condition to an
 * item's updateSearchCondition(). Empty text matches no field, yet the base item answers yes to
 * it, so the two answers cannot stand in for each other.
 */
#include "model/root_item.h"
#include "model/search_condition.h"

#include <gtest/gtest.h>

namespace qy {
namespace {

TEST(SearchConditionTest, FreshConditionHasEmptyTextAndNoScope)
{
    SearchCondition condition;
    EXPECT_TRUE(condition.text().isEmpty());
    EXPECT_FALSE(condition.text().isNull());
    // The scopes are joined into one check, so a failure does not tell which one was on, and a new
    // scope has to be added here by hand.
    EXPECT_FALSE(condition.searchLibraryNames() || condition.searchEventNames() || condition.searchProjectNames()
                 || condition.searchLibraryComments() || condition.searchEventComments()
                 || condition.searchProjectNotes() || condition.searchMediaNames() || condition.searchMediaFileNames()
                 || condition.searchMediaNotes() || condition.searchMediaKeywords()
                 || condition.searchExportedNames());
    // Compares addresses: both calls must answer the very same object, not two equal ones.
    EXPECT_EQ(&SearchCondition::sharedSearchCondition(), &SearchCondition::sharedSearchCondition());
}

// text is looked for inside field, not the other way round. Both are UTF-8 bytes, written as
// escapes where they leave ASCII.
struct MatchCase {
    const char* text;
    const char* field;
    bool matches;
};

class SearchMatchTest : public testing::TestWithParam<MatchCase> { };

TEST_P(SearchMatchTest, IgnoresCaseDiacriticsAndWidth)
{
    SearchCondition condition;
    condition.setText(QString::fromUtf8(GetParam().text));
    EXPECT_EQ(condition.matches(QString::fromUtf8(GetParam().field)), GetParam().matches)
        << GetParam().text << " in " << GetParam().field;
}

// The ligature is one character that must match the two letters "fi", so comparing character by
// character would not do. Sharp s is found in itself but not in "ss". The last literal is split in
// two because an "e" straight after \x9F would be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(Cases, SearchMatchTest,
                         testing::Values(MatchCase {"e", "\xC3\x89T\xC3\x89", true},           // e in ÉTÉ
                                         MatchCase {"ETE", "\xC3\xA9t\xC3\xA9", true},         // ETE in été
                                         MatchCase {"a", "\xEF\xBC\xA1", true},               // a in full-width A
                                         MatchCase {"\xEF\xBD\x82", "Cab", true},             // full-width b in Cab
                                         MatchCase {"fi", "\xEF\xAC\x81le", true},            // fi in the ligature
                                         MatchCase {"Cafe", "Le Caf\xC3\xA9 Noir", true},
                                         MatchCase {"wedding", "Wedding Day", true},
                                         MatchCase {"day 2", "Wedding Day", false},
                                         MatchCase {"o", "", false},
                                         MatchCase {"WED", "a wedding", true},               // plain ASCII
                                         MatchCase {"ding d", "Wedding Day", true},
                                         MatchCase {"day!", "Wedding Day", false},            // runs past the end
                                         MatchCase {"\xC3\x9F", "strasse", false},          // sharp s in ASCII
                                         MatchCase {"\xC3\x9F", "Stra\xC3\x9F" "e", true}));

TEST(SearchConditionTest, NullFieldAndEmptyTextNeverMatch)
{
    SearchCondition condition;
    // The text is still empty here, so this covers empty text against a filled field; the check
    // after setText() covers the opposite, a filled text against a null field.
    EXPECT_FALSE(condition.matches(QStringLiteral("anything")));
    condition.setText(QStringLiteral("x"));
    EXPECT_FALSE(condition.matches(QString()));
}

TEST(SearchConditionTest, BaseItemAnswersYesOnlyForEmptyText)
{
    RootItem item;
    SearchCondition condition;
    // ProjectInstance differs here: for empty text its update answers false, as the last case of
    // its search test expects.
    EXPECT_TRUE(item.updateSearchCondition(condition));
    condition.setText(QStringLiteral("edit"));
    EXPECT_FALSE(item.updateSearchCondition(condition));
}

} // namespace
} // namespace qy
