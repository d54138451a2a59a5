/*
 * Turns predicate strings into margins, spacing and width limits for Qt layouts and widgets.
 * allowedRange() parses a string and narrows a pixel range with each predicate; the three public
 * functions pass on its error or apply the result. Margins and spacing use the lower end of the
 * range, while a width uses both ends.
 */
#include "foundation/predicate_layout.h"

#include "foundation/layout_predicate.h"

#include <QLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace qy {

namespace {

// Both ends are allowed values, so lower == upper is a valid fixed size.
struct PixelRange {
    int lower;
    int upper;
};

// The whole pixels d >= 0 that satisfy every predicate `d (relation) constant`. When the constants
// count outwards (trailing and bottom edges), `edge = container + c` means d = -c, so the sign and
// the relation flip.
Result<PixelRange> allowedRange(const QString& predicates, bool outwards = false)
{
    using Relation = LayoutPredicate::Relation;
    const auto list = LayoutPredicate::listFromString(predicates);
    if (!list)
        return Result<PixelRange>::failure(list.error());
    // Starting at 0 rules out negative distances, and QWIDGETSIZE_MAX is Qt's own value for an
    // unlimited widget size.
    double lower = 0;
    double upper = QWIDGETSIZE_MAX;
    for (const LayoutPredicate& p : *list) {
        if (p.multiplier != 1.0)
            return Result<PixelRange>::failure(
                QStringLiteral("Layout predicate \"%1\" has a multiplier").arg(predicates));
        const double value = outwards ? -p.constant : p.constant;
        // Negating the enum value swaps LessOrEqual and GreaterOrEqual and leaves Equal as it is.
        // "<=-3" on a trailing edge thus becomes d >= 3.
        const Relation relation = outwards ? Relation(-int(p.relation)) : p.relation;
        // Equal passes both tests and pins the two bounds to the same value.
        if (relation != Relation::LessOrEqual)
            lower = std::max(lower, value);
        if (relation != Relation::GreaterOrEqual)
            upper = std::min(upper, value);
    }
    // Rounding goes inwards so that both ends still satisfy the predicates. "==2.5" gives 3 and 2,
    // an empty range, and is reported as one that cannot be met.
    const PixelRange range { int(std::ceil(lower)), int(std::floor(upper)) };
    if (range.lower > range.upper)
        return Result<PixelRange>::failure(QStringLiteral("Layout predicate \"%1\" cannot be met").arg(predicates));
    return range;
}

} // namespace

Status applyEdgePredicates(QLayout& layout, const EdgePredicates& edges)
{
    QMargins margins = layout.contentsMargins();
    const struct {
        const QString& predicates;
        bool outwards;
        void (QMargins::*set)(int);
    } sides[] = {
        { edges.top, false, &QMargins::setTop },
        { edges.leading, false, &QMargins::setLeft },
        { edges.bottom, true, &QMargins::setBottom },
        { edges.trailing, true, &QMargins::setRight },
    };
    for (const auto& side : sides) {
        // Needed before parsing, because the parser reads a null string as "0" and would clear the
        // margin.
        if (side.predicates.isNull())
            continue;
        const auto range = allowedRange(side.predicates, side.outwards);
        if (!range)
            return Status::failure(range.error());
        (margins.*side.set)(range->lower);
    }
    // Written once all four sides have been read, so an error on any side leaves the layout
    // untouched.
    layout.setContentsMargins(margins);
    return {};
}

Status applySpacingPredicate(QLayout& layout, const QString& predicates)
{
    const auto range = allowedRange(predicates);
    if (!range)
        return Status::failure(range.error());
    // An upper bound alone, such as "<=8", gives a spacing of 0.
    layout.setSpacing(range->lower);
    return {};
}

Status constrainWidth(QWidget& view, const QString& predicates)
{
    const auto range = allowedRange(predicates);
    if (!range)
        return Status::failure(range.error());
    view.setMinimumWidth(range->lower);
    view.setMaximumWidth(range->upper);
    return {};
}

} // namespace qy
