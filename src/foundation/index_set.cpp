/*
 * Stores indexes as ranges in a vector and edits them as whole ranges, so cost follows the number
 * of ranges and not of indexes. Single indexes, lists and other sets are all fed through the two
 * IndexRange overloads of addIndexes and removeIndexes, which keep the ranges sorted and apart.
 * The binary searches and the memberwise equality depend on that form. The set algebra copies one
 * operand and runs the same two mutators on the copy.
 */
#include "foundation/index_set.h"

#include <algorithm>

namespace qy {

IndexSet::IndexSet(std::initializer_list<qsizetype> indexes)
{
    for (qsizetype i : indexes)
        addIndex(i);
}

IndexSet::IndexSet(IndexRange range)
{
    addIndexes(range);
}

void IndexSet::addIndexes(IndexRange range)
{
    // An empty range must not be stored, since isEmpty() looks at the vector and not at the
    // lengths.
    if (range.length <= 0 || range.location < 0)
        return;
    // Ranges that overlap or touch the new one are absorbed into it.
    auto first = std::lower_bound(m_ranges.begin(), m_ranges.end(), range.location,
                                  [](const IndexRange& r, qsizetype at) { return r.end() < at; });
    auto last = first;
    qsizetype start = range.location;
    qsizetype end = range.end();
    // With [0,3) and [5,7) stored, adding [3,5) starts at [0,3), whose end is not below 3, and
    // also takes [5,7), as 5 <= 5. One range, [0,7), replaces both.
    while (last != m_ranges.end() && last->location <= end) {
        start = std::min(start, last->location);
        end = std::max(end, last->end());
        ++last;
    }
    first = m_ranges.erase(first, last);
    m_ranges.insert(first, IndexRange { start, end - start });
}

void IndexSet::addIndexes(const IndexSet& other)
{
    for (const IndexRange& r : other.m_ranges)
        addIndexes(r);
}

void IndexSet::removeIndexes(IndexRange range)
{
    if (range.length <= 0)
        return;
    std::vector<IndexRange> kept;
    // Cutting out one range can split at most one stored range in two, hence one extra slot.
    kept.reserve(m_ranges.size() + 1);
    for (const IndexRange& r : m_ranges) {
        if (r.end() <= range.location || r.location >= range.end()) {
            kept.push_back(r);
            continue;
        }
        // A range that overlaps the cut leaves what sticks out on either side: removing [3,5) from
        // [0,10) keeps [0,3) and [5,10), and a range fully inside the cut leaves nothing.
        if (r.location < range.location)
            kept.push_back(IndexRange { r.location, range.location - r.location });
        if (r.end() > range.end())
            kept.push_back(IndexRange { range.end(), r.end() - range.end() });
    }
    m_ranges = std::move(kept);
}

void IndexSet::removeIndexes(const IndexSet& other)
{
    for (const IndexRange& r : other.m_ranges)
        removeIndexes(r);
}

bool IndexSet::contains(qsizetype index) const
{
    // Finds the first range that starts after index. Because the ranges are sorted and disjoint,
    // the one before it is the sole candidate.
    auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), index,
                               [](qsizetype at, const IndexRange& r) { return at < r.location; });
    return it != m_ranges.begin() && index < std::prev(it)->end();
}

qsizetype IndexSet::count() const
{
    qsizetype n = 0;
    for (const IndexRange& r : m_ranges)
        n += r.length;
    return n;
}

QList<qsizetype> IndexSet::toList() const
{
    QList<qsizetype> list;
    list.reserve(count());
    for (const IndexRange& r : m_ranges) {
        for (qsizetype i = r.location; i < r.end(); ++i)
            list.append(i);
    }
    return list;
}

IndexSet IndexSet::unionWith(const IndexSet& other) const
{
    IndexSet result = *this;
    result.addIndexes(other);
    return result;
}

IndexSet IndexSet::intersectionWith(const IndexSet& other) const
{
    // A ∩ B = A - (A - B)
    IndexSet result = *this;
    // The argument is this set minus other: for {1,2,3} and {2,3,4} it is {1}, and removing it
    // leaves {2,3}.
    result.removeIndexes(other.relativeComplementIn(*this));
    return result;
}

IndexSet IndexSet::relativeComplementIn(const IndexSet& other) const
{
    IndexSet result = other;
    result.removeIndexes(*this);
    return result;
}

IndexSet IndexSet::symmetricDifferenceWith(const IndexSet& other) const
{
    return relativeComplementIn(other).unionWith(other.relativeComplementIn(*this));
}

} // namespace qy
