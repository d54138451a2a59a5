/*
 * Checks a set of whole numbers that is stored as sorted ranges of start and length. Adding and
 * removing must merge or split those ranges so that they neither overlap nor touch, while the set
 * operations leave their operands alone and return a new set.
 */
#include "foundation/index_set.h"

#include <gtest/gtest.h>

#include <functional>

namespace qy {
namespace {

TEST(IndexSet, AddingAndRemovingKeepsRangesDisjoint)
{
    // The numbers are given out of order; 1, 2 and 3 come out as one range of length 3.
    IndexSet s { 5, 1, 2, 3, 9 };
    EXPECT_EQ(s.ranges(), (std::vector<IndexRange> { { 1, 3 }, { 5, 1 }, { 9, 1 } }));
    s.addIndex(4); // bridges 1-3 and 5
    EXPECT_EQ(s.ranges(), (std::vector<IndexRange> { { 1, 5 }, { 9, 1 } }));
    s.addIndexes(IndexRange { 0, 12 });
    EXPECT_EQ(s.ranges(), (std::vector<IndexRange> { { 0, 12 } }));
    // Removes 3 and 4 from the middle, which splits the range, then 11 from its end: 12 - 3 leaves
    // 9.
    s.removeIndexes(IndexRange { 3, 2 });
    s.removeIndex(11);
    EXPECT_EQ(s.toList(), (QList<qsizetype> { 0, 1, 2, 5, 6, 7, 8, 9, 10 }));
    EXPECT_EQ(s.count(), 9);
    EXPECT_TRUE(s.contains(0));
    EXPECT_FALSE(s.contains(3));
    EXPECT_FALSE(s.contains(11));
    // An empty range and a negative index are both ignored, so the count stays at 9.
    s.addIndexes(IndexRange { 20, 0 });
    s.addIndex(-1);
    EXPECT_EQ(s.count(), 9);
}

struct AlgebraCase {
    const char* name;
    IndexSet a;
    IndexSet b;
    // Holds a pointer to a member function; the first argument becomes the object it is called on.
    std::function<IndexSet(const IndexSet&, const IndexSet&)> op;
    IndexSet expected;
};

TEST(IndexSet, AlgebraReturnsNewSets)
{
    // The relative complement is what the argument has and the receiver lacks: {1, 2, 3} in {2, 3,
    // 4, 5} gives {4, 5}, not {1}.
    const AlgebraCase cases[] = {
        { "relative complement", { 1, 2, 3 }, { 2, 3, 4, 5 }, &IndexSet::relativeComplementIn, { 4, 5 } },
        { "intersection", { 1, 2, 3 }, { 3, 4 }, &IndexSet::intersectionWith, { 3 } },
        { "symmetric difference", { 1, 2, 3 }, { 3, 4 }, &IndexSet::symmetricDifferenceWith, { 1, 2, 4 } },
        { "union", { 1, 7 }, { 2, 3, 8 }, &IndexSet::unionWith, { 1, 2, 3, 7, 8 } },
        { "disjoint intersection", { 1, 2 }, { 5 }, &IndexSet::intersectionWith, {} },
        { "empty complement", { 1, 2 }, {}, &IndexSet::relativeComplementIn, {} },
        { "split intersection", IndexSet(IndexRange { 0, 10 }), { 0, 4, 9, 12 }, &IndexSet::intersectionWith,
          { 0, 4, 9 } },
    };
    for (const auto& c : cases) {
        const IndexSet before = c.a;
        EXPECT_EQ(c.op(c.a, c.b), c.expected) << c.name;
        EXPECT_EQ(c.a, before) << c.name << " changed its receiver";
    }
}

TEST(IndexSet, RangeForms)
{
    const IndexSet five { 5 };
    // Start 3 and length 4 cover 3, 4, 5 and 6.
    const IndexRange threeToSix { 3, 4 };
    EXPECT_EQ(five.relativeComplementInRange(threeToSix), (IndexSet { 3, 4, 6 }));
    EXPECT_EQ(five.unionWithRange(threeToSix), IndexSet(threeToSix));
    EXPECT_EQ(five.intersectionWithRange(threeToSix), five);
    EXPECT_EQ(five.symmetricDifferenceWithRange(threeToSix), (IndexSet { 3, 4, 6 }));
}

} // namespace
} // namespace qy
