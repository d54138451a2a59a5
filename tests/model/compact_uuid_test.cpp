/*
 * Checks that CompactUuid can replace a plain string identifier unnoticed. Any text put in comes
 * out identical, whether or not it is a well-formed identifier, and equality and order follow that
 * text. Identifiers it creates itself have the upper-case, dashed form without braces.
 */
#include "foundation/string_helpers.h"
#include "model/compact_uuid.h"

#include <QRegularExpression>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace qy {
namespace {

// Whatever text an older catalogue stored as an identifier is written back as it was read.
TEST(CompactUuidTest, TheTextReadIsTheTextGivenBack)
{
    // Several of these are near misses that a lenient parser would accept and rewrite: lower case,
    // braces, a "+" for a dash, a trailing space. Each must keep its exact spelling.
    const QString texts[] = {
        createUUID(),
        QStringLiteral("6F1C2E0A-3B4D-4E5F-8A9B-0C1D2E3F4A5B"),
        QStringLiteral("6f1c2e0a-3b4d-4e5f-8a9b-0c1d2e3f4a5b"),
        QStringLiteral("{6F1C2E0A-3B4D-4E5F-8A9B-0C1D2E3F4A5B}"),
        QStringLiteral("00000000-0000-0000-0000-000000000000"),
        QStringLiteral("not an identifier"),
        QStringLiteral("6F1C2E0A-3B4D-4E5F-8A9B-0C1D2E3F4A5G"),
        QStringLiteral("6F1C2E0A+3B4D-4E5F-8A9B-0C1D2E3F4A5B"),
        QStringLiteral("6F1C2E0A-3B4D-4E5F-8A9B-0C1D2E3F4A5B "),
        QString(),
        QStringLiteral(""),
    };
    // QString treats a null and an empty text as equal, so this loop cannot tell them apart; the
    // isNull checks below do.
    for (const QString& text : texts)
        EXPECT_EQ(CompactUuid(text).text(), text) << text.toStdString();
    // A missing text and an empty one are archived apart.
    EXPECT_TRUE(CompactUuid(QString()).text().isNull());
    EXPECT_FALSE(CompactUuid(QStringLiteral("")).text().isNull());
    EXPECT_EQ(CompactUuid(texts[1]), CompactUuid(texts[1]));
    // The two texts differ only in letter case, and that is enough to make the identifiers
    // unequal.
    EXPECT_NE(CompactUuid(texts[1]), CompactUuid(texts[2]));
}

TEST(CompactUuidTest, ANewIdentifierIsWrittenAsTheOthersAre)
{
    const QString text = CompactUuid::created().text();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(text)
                    .hasMatch())
        << text.toStdString();
    EXPECT_NE(CompactUuid::created(), CompactUuid::created());
}

// Identifiers of every form sort as their texts do: a group's files are listed, and
// looked at in turns, in that order.
TEST(CompactUuidTest, IdentifiersSortAsTheirTexts)
{
    // The entries starting with 9 and A have their top bit set, so comparing the values as signed
    // numbers would wrongly put them before "6F...". By character, upper case comes before lower
    // case, "{" comes after both, a prefix comes before its longer forms, and the null text comes
    // first.
    QStringList texts = {
        QStringLiteral("6F1C2E0A-3B4D-4E5F-8A9B-0C1D2E3F4A5B"),
        QStringLiteral("6F1C2E0A-3B4D-4E5F-8A9B-0C1D2E3F4A5C"),
        QStringLiteral("6F1C2E0A-3B4D-4E5F-8B9B-0C1D2E3F4A5B"),
        QStringLiteral("6F1C2E0A-3B4D-4F5F-8A9B-0C1D2E3F4A5B"),
        QStringLiteral("6F1C2E0A-3C4D-4E5F-8A9B-0C1D2E3F4A5B"),
        QStringLiteral("6F1C2E0B-3B4D-4E5F-8A9B-0C1D2E3F4A5B"),
        QStringLiteral("A0000000-0000-4000-8000-000000000000"),
        QStringLiteral("9FFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF"),
        QStringLiteral("6f1c2e0a-3b4d-4e5f-8a9b-0c1d2e3f4a5b"),
        QStringLiteral("6F1C2E0A"),
        QStringLiteral("{6F1C2E0A-3B4D-4E5F-8A9B-0C1D2E3F4A5B}"),
        QStringLiteral("00000000-0000-0000-0000-000000000000"),
        QString(),
    };
    for (int i = 0; i < 20; ++i)
        texts.append(createUUID());
    std::vector<CompactUuid> identifiers;
    for (const QString& text : texts)
        identifiers.emplace_back(text);
    std::sort(identifiers.begin(), identifiers.end());
    // The default QStringList sort is case-sensitive and gives the reference order.
    texts.sort();
    QStringList sorted;
    for (const CompactUuid& identifier : identifiers)
        sorted.append(identifier.text());
    EXPECT_EQ(sorted, texts);
}

} // namespace
} // namespace qy
