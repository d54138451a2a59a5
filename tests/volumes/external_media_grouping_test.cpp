#include "volumes/external_media_grouping.h"

#include <gtest/gtest.h>

namespace qy {
namespace {

using Ref = ExternalMediaGrouping::Reference;

// Stand-ins for reference and file objects.
const int refs[6] = {};
const int files[4] = {};

std::vector<Ref> catalogue()
{
    return {
        { &refs[0], &files[0], 100, false, "L1" },
        { &refs[1], &files[0], 100, false, "L1" }, // a second event of L1 uses the same file
        { &refs[2], &files[1], 30, true, "L1" },
        { &refs[3], &files[0], 100, false, "L2" }, // another library shares the file
        { &refs[4], &files[2], 7, false, "" }, // an event without library
        { &refs[5], &files[3], 5, false, "L2" },
    };
}

TEST(ExternalMediaGroupingTest, PerLibraryPresentAndMissingGroupsCountASharedFileOnce)
{
    const auto groups = ExternalMediaGrouping::groups(catalogue(), true);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].libraryUuid, "L1");
    EXPECT_FALSE(groups[0].missing);
    EXPECT_EQ(groups[0].references, (std::vector<const void*> { &refs[0], &refs[1] }));
    EXPECT_EQ(groups[0].totalSize, 100u);
    EXPECT_EQ(groups[1].libraryUuid, "L2");
    EXPECT_EQ(groups[1].totalSize, 105u);
    EXPECT_EQ(groups[2].libraryUuid, "L1");
    EXPECT_TRUE(groups[2].missing);
    EXPECT_EQ(groups[2].totalSize, 30u);
}

TEST(ExternalMediaGroupingTest, WithoutGroupingOnePresentAndOneMissingGroup)
{
    const auto groups = ExternalMediaGrouping::groups(catalogue(), false);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].libraryUuid, QString());
    EXPECT_FALSE(groups[0].missing);
    EXPECT_EQ(groups[0].references.size(), 4u);
    EXPECT_EQ(groups[0].totalSize, 105u);
    EXPECT_TRUE(groups[1].missing);
    EXPECT_EQ(groups[1].totalSize, 30u);

    // All present: exactly one group; a reference met twice is held once.
    auto present = catalogue();
    present.erase(present.begin() + 2);
    present.push_back(present.front());
    const auto single = ExternalMediaGrouping::groups(present, false);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].references.size(), 4u);
    EXPECT_TRUE(ExternalMediaGrouping::groups({}, true).empty());
}

} // namespace
} // namespace qy
