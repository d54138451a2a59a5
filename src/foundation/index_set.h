#pragma once

#include <QList>
#include <QtGlobal>

#include <initializer_list>
#include <vector>

namespace qy {

// A run of consecutive indexes: location, location + 1, ..., location + length - 1.
struct IndexRange {
    qsizetype location = 0;
    qsizetype length = 0;
    qsizetype end() const { return location + length; }
    bool operator==(const IndexRange&) const = default;
};

// A set of non-negative indexes (table rows) kept as sorted, disjoint, non-adjacent ranges.
// The algebra returns new sets and leaves the receiver unchanged.
class IndexSet {
public:
    IndexSet() = default;
    IndexSet(std::initializer_list<qsizetype> indexes);
    explicit IndexSet(IndexRange range);

    void addIndex(qsizetype index) { addIndexes(IndexRange { index, 1 }); }
    void addIndexes(IndexRange range);
    void addIndexes(const IndexSet& other);
    void removeIndex(qsizetype index) { removeIndexes(IndexRange { index, 1 }); }
    void removeIndexes(IndexRange range);
    void removeIndexes(const IndexSet& other);

    bool contains(qsizetype index) const;
    qsizetype count() const;
    bool isEmpty() const { return m_ranges.empty(); }
    const std::vector<IndexRange>& ranges() const { return m_ranges; }
    QList<qsizetype> toList() const;

    IndexSet unionWith(const IndexSet& other) const;
    IndexSet intersectionWith(const IndexSet& other) const;
    // The indexes of `other` that are not in this set.
    IndexSet relativeComplementIn(const IndexSet& other) const;
    IndexSet symmetricDifferenceWith(const IndexSet& other) const;

    IndexSet unionWithRange(IndexRange range) const { return unionWith(IndexSet(range)); }
    IndexSet intersectionWithRange(IndexRange range) const { return intersectionWith(IndexSet(range)); }
    IndexSet relativeComplementInRange(IndexRange range) const { return relativeComplementIn(IndexSet(range)); }
    IndexSet symmetricDifferenceWithRange(IndexRange range) const { return symmetricDifferenceWith(IndexSet(range)); }

    bool operator==(const IndexSet&) const = default;

private:
    std::vector<IndexRange> m_ranges;
};

} // namespace qy
