#include "volumes/external_media_grouping.h"

#include <gtest/gtest.h>

namespace qy {
namespace {

using Grouping = ExternalMediaGrouping;
using Key = Grouping::Key;

// Stand-ins for reference and file objects.
struct Objects {
    std::vector<std::shared_ptr<void>> refs;
    const int files[4] = {};
    Objects()
    {
        for (int i = 0; i < 6; ++i)
            refs.push_back(std::make_shared<int>(i));
    }
    Grouping::Reference ref(int i, const char* library) const { return { refs[size_t(i)], library }; }
    const void* file(int i) const { return &files[i]; }
};

CompactUuid id(const char* text)
{
    return CompactUuid(QString::fromLatin1(text));
}

// Files in identifier order f0..f3: a file used by two events of L1 and by
// L2, a missing file of L1, a file of an event without library, a file of L2.
void fill(Grouping& grouping, const Objects& o)
{
    grouping.setFile(o.file(0), { id("f0"), 100, false, { o.ref(0, "L1"), o.ref(1, "L1"), o.ref(3, "L2") } });
    grouping.setFile(o.file(1), { id("f1"), 30, true, { o.ref(2, "L1") } });
    grouping.setFile(o.file(2), { id("f2"), 7, false, { o.ref(4, "") } });
    grouping.setFile(o.file(3), { id("f3"), 5, false, { o.ref(5, "L2") } });
}

std::vector<std::shared_ptr<void>> refs(const Objects& o, std::initializer_list<int> indexes)
{
    std::vector<std::shared_ptr<void>> picked;
    for (int i : indexes)
        picked.push_back(o.refs[size_t(i)]);
    return picked;
}

TEST(ExternalMediaGroupingTest, PerLibraryPresentAndMissingGroupsCountASharedFileOnce)
{
    const Objects o;
    Grouping grouping(true);
    fill(grouping, o);
    const std::vector<Key> keys { { "L1", false }, { "L2", false }, { "L1", true } };
    ASSERT_EQ(grouping.keys(), keys);
    const auto l1 = grouping.group(keys[0]);
    EXPECT_EQ(l1.references, refs(o, { 0, 1 }));
    EXPECT_EQ(l1.totalSize, 100u);
    EXPECT_EQ(grouping.group(keys[1]).references, refs(o, { 3, 5 }));
    EXPECT_EQ(grouping.group(keys[1]).totalSize, 105u);
    EXPECT_TRUE(grouping.group(keys[2]).missing);
    EXPECT_EQ(grouping.group(keys[2]).totalSize, 30u);
}

TEST(ExternalMediaGroupingTest, WithoutGroupingOnePresentAndOneMissingGroup)
{
    const Objects o;
    Grouping grouping(false);
    fill(grouping, o);
    const std::vector<Key> keys { { "", false }, { "", true } };
    ASSERT_EQ(grouping.keys(), keys);
    EXPECT_EQ(grouping.group(keys[0]).references, refs(o, { 0, 1, 3, 5 }));
    EXPECT_EQ(grouping.group(keys[0]).totalSize, 105u);
    EXPECT_EQ(grouping.group(keys[1]).totalSize, 30u);

    // The missing file found again: exactly one group.
    grouping.setFile(o.file(1), { id("f1"), 30, false, { o.ref(2, "L1") } });
    ASSERT_EQ(grouping.keys(), std::vector<Key> { keys[0] });
    EXPECT_EQ(grouping.group(keys[0]).references, refs(o, { 0, 1, 3, 2, 5 }));
    EXPECT_EQ(grouping.group(keys[0]).totalSize, 135u);
    EXPECT_TRUE(Grouping(true).keys().empty());
}

// A file's change marks only the groups it was or is in; a group emptied is
// gone, and one whose file changed back holds what it held.
TEST(ExternalMediaGroupingTest, AChangedFileChangesOnlyItsGroups)
{
    const Objects o;
    Grouping grouping(true);
    fill(grouping, o);
    EXPECT_EQ(grouping.takeChangedGroups().size(), 3u);
    EXPECT_TRUE(grouping.takeChangedGroups().empty());

    // L2 drops its use of f0: L1's groups stay as they were.
    grouping.setFile(o.file(0), { id("f0"), 100, false, { o.ref(0, "L1"), o.ref(1, "L1") } });
    EXPECT_EQ(grouping.takeChangedGroups(), (std::set<Key> { { "L1", false }, { "L2", false } }));
    EXPECT_EQ(grouping.group({ "L2", false }).references, refs(o, { 5 }));
    EXPECT_EQ(grouping.group({ "L2", false }).totalSize, 5u);

    // L1's missing file goes: its group with it.
    grouping.removeFile(o.file(1));
    EXPECT_EQ(grouping.takeChangedGroups(), (std::set<Key> { { "L1", true } }));
    EXPECT_TRUE(grouping.group({ "L1", true }).references.empty());
    EXPECT_EQ(grouping.keys(), (std::vector<Key> { { "L1", false }, { "L2", false } }));

    // The event of a reference without library gets one: a group appears.
    grouping.setFile(o.file(2), { id("f2"), 7, false, { o.ref(4, "L3") } });
    EXPECT_EQ(grouping.takeChangedGroups(), (std::set<Key> { { "L3", false } }));
    EXPECT_EQ(grouping.keys(), (std::vector<Key> { { "L1", false }, { "L3", false }, { "L2", false } }));
    grouping.removeFile(o.file(3));
    grouping.removeFile(o.file(3)); // not held any more: nothing
    EXPECT_EQ(grouping.takeChangedGroups(), (std::set<Key> { { "L2", false } }));
}

} // namespace
} // namespace qy
