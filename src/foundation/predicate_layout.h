#pragma once

#include "platform/result.h"

#include <QString>

class QLayout;
class QWidget;

namespace qy {

// Qt layouts set from layout predicates (see LayoutPredicate). Qt has no constraint solver, so
// each predicate list becomes the range of whole pixels it allows, and the layout gets the
// smallest distance or size in that range; a list that allows nothing is an error and changes
// nothing. Multipliers other than 1 have no meaning here and are errors; priorities are ignored.

// Predicates between the edges of a layout's content and the same edges of its container,
// written as for the content: "3" on the leading or top edge keeps 3 pixels, "<=-3" or "-3" on
// the trailing or bottom edge keeps 3 pixels. A null string leaves that margin unchanged.
struct EdgePredicates {
    QString top;
    QString leading;
    QString bottom;
    QString trailing;
};

// Sets the layout's contents margins (leading is left: the application lays out left to right).
Status applyEdgePredicates(QLayout& layout, const EdgePredicates& edges);
// Sets the gap between neighbouring items: "8" spaces them 8 pixels apart.
Status applySpacingPredicate(QLayout& layout, const QString& predicates);
// Sets the view's minimum and maximum width: "==40" fixes it, ">=120" is a minimum, "<=80" a maximum.
Status constrainWidth(QWidget& view, const QString& predicates);

} // namespace qy
