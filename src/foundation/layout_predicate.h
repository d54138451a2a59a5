#pragma once

#include "platform/result.h"

#include <QList>
#include <QString>

namespace qy {

// One relation between two edges or extents: `first (relation) second * multiplier + constant`,
// written as a short string such as "8", "<=-3", ">=0", "*0.5" or "10@999".
struct LayoutPredicate {
    enum class Relation { LessOrEqual = -1, Equal = 0, GreaterOrEqual = 1 };

    Relation relation = Relation::Equal;
    double multiplier = 1.0;
    double constant = 0.0;
    float priority = 0; // 0: required

    // Parses a comma-separated list: each piece is an optional relation ("==", ">=", "<="), an
    // optional "*" and multiplier, an optional constant and an optional "@" and priority, blanks
    // allowed between them. A null or empty string means "0". A piece outside this grammar is an
    // error.
    static Result<QList<LayoutPredicate>> listFromString(const QString& predicates);

    bool operator==(const LayoutPredicate&) const = default;
};

} // namespace qy
