/*
 * Checks the helpers that place widgets and the small text language that describes layout
 * constraints. The first test covers moving and resizing a view one coordinate at a time. The
 * second parses predicate strings into relation, multiplier, constant and priority. The others
 * apply such strings to a box layout's margins and spacing or to a widget's width limits,
 * including strings that cannot be met and must be refused.
 */
#include "foundation/layout_predicate.h"
#include "foundation/predicate_layout.h"
#include "foundation/view_geometry.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <optional>

namespace qy {
namespace {

using Relation = LayoutPredicate::Relation;

TEST(ViewGeometry, SettersKeepTheOtherComponents)
{
    QWidget view;
    view.setGeometry(10, 20, 30, 40);
    // x1 is the right edge, x plus width. Setting it moves the view and keeps the width: 100 - 30
    // gives x = 70.
    setX1(view, 100);
    EXPECT_EQ(view.geometry(), QRect(70, 20, 30, 40));
    EXPECT_EQ(x1(view), 100);
    setWidth(view, 50);
    EXPECT_EQ(view.geometry(), QRect(70, 20, 50, 40));
    setX(view, 5);
    // The same holds for the bottom edge: 100 - 40 gives y = 60.
    setY1(view, 100);
    EXPECT_EQ(view.geometry(), QRect(5, 60, 50, 40));
    EXPECT_EQ(y1(view), 100);
    setHeight(view, 10);
    setY(view, 0);
    EXPECT_EQ(view.geometry(), QRect(5, 0, 50, 10));
}

TEST(LayoutPredicate, Grammar)
{
    // An empty string and "0" both have to parse to this default predicate.
    const LayoutPredicate byDefault;
    const auto make = [](Relation r, double constant, double multiplier = 1.0, float priority = 0) {
        return LayoutPredicate { r, multiplier, constant, priority };
    };
    // A string may hold several predicates separated by commas, each with an optional relation,
    // "*" for the multiplier and "@" for the priority; without a relation it means equal. Numbers
    // pass through float, so "0.1" is compared with double(0.1f) and not with 0.1.
    const struct {
        QString text;
        QList<LayoutPredicate> expected;
    } cases[] = {
        { QString(), { byDefault } },
        { QStringLiteral(""), { byDefault } },
        { QStringLiteral("0"), { byDefault } },
        { QStringLiteral("8"), { make(Relation::Equal, 8) } },
        { QStringLiteral("<=-3"), { make(Relation::LessOrEqual, -3) } },
        { QStringLiteral(">=0"), { make(Relation::GreaterOrEqual, 0) } },
        { QStringLiteral(" == 2 "), { make(Relation::Equal, 2) } },
        { QStringLiteral("*0.5"), { make(Relation::Equal, 0, double(0.5f)) } },
        { QStringLiteral("10@999"), { make(Relation::Equal, 10, 1.0, 999) } },
        { QStringLiteral(">=0,<=0"), { make(Relation::GreaterOrEqual, 0), make(Relation::LessOrEqual, 0) } },
        { QStringLiteral(">=%1").arg(123.5, 0, 'f', 6), { make(Relation::GreaterOrEqual, 123.5) } },
        { QStringLiteral("0.1"), { make(Relation::Equal, double(0.1f)) } },
    };
    for (const auto& c : cases) {
        const auto list = LayoutPredicate::listFromString(c.text);
        ASSERT_TRUE(list) << c.text.toStdString() << ": " << list.error().toStdString();
        EXPECT_EQ(*list, c.expected) << '"' << c.text.toStdString() << '"';
    }
    // An unknown word, a unit after the number and a reversed operator are refused. In "3,x" one
    // bad part makes the whole list fail.
    for (const char* bad : { "abc", "8px", "=>3", "3,x" })
        EXPECT_FALSE(LayoutPredicate::listFromString(QString::fromUtf8(bad))) << bad;
}

// A 200 x 100 container laid out by a column of two labels.
class PredicateLayout : public ::testing::Test {
protected:
    PredicateLayout()
    {
        // The labels are created without a parent; adding them to the layout makes them children
        // of the container.
        column->addWidget(first);
        column->addWidget(second);
        container.resize(200, 100);
    }
    void layOut()
    {
        // The container is never shown, so the layout is run by hand. Dropping the cached sizes
        // first makes activate() work with the current margins and spacing.
        column->invalidate();
        column->activate();
    }
    // Declared before column, whose initializer takes its address.
    QWidget container;
    QVBoxLayout* column = new QVBoxLayout(&container);
    QLabel* first = new QLabel(QStringLiteral("first"));
    QLabel* second = new QLabel(QStringLiteral("second"));
};

TEST_F(PredicateLayout, EdgesAndGapsBecomeMarginsAndSpacing)
{
    // The second entry is the left edge, as the last check shows. Offsets at the far edges point
    // inwards when negative, so -3 becomes a margin of 3 and the right edge lies at 200 - 3 = 197.
    ASSERT_TRUE(applyEdgePredicates(*column, { QStringLiteral("3"), QStringLiteral("3"), QStringLiteral("-3"),
                                               QStringLiteral("<=-3") }));
    ASSERT_TRUE(applySpacingPredicate(*column, QStringLiteral("8")));
    layOut();
    EXPECT_EQ(first->geometry().topLeft(), QPoint(3, 3));
    EXPECT_EQ(x1(*first), 197);
    EXPECT_EQ(second->y() - y1(*first), 8);
    EXPECT_EQ(x1(*second), 197); // leading and trailing edges of the column line up

    // A null predicate leaves its edge alone.
    ASSERT_TRUE(applyEdgePredicates(*column, { QString(), QStringLiteral(">=10"), QString(), QString() }));
    EXPECT_EQ(column->contentsMargins(), QMargins(10, 3, 3, 3));
}

TEST_F(PredicateLayout, ImpossiblePredicatesChangeNothing)
{
    // Four different margins, so a change to any one of them is noticed. The first bad set also
    // holds a valid "5", which must not be applied when another entry is refused.
    const QMargins before(1, 2, 3, 4);
    column->setContentsMargins(before);
    for (const EdgePredicates& bad : {
             EdgePredicates { QStringLiteral("5"), QStringLiteral("-2"), {}, {} }, // sticks out on the left
             EdgePredicates { QStringLiteral(">=10,<=5"), {}, {}, {} },
             EdgePredicates { QStringLiteral("*2"), {}, {}, {} },
             EdgePredicates { {}, {}, QStringLiteral("x"), {} },
         }) {
        EXPECT_FALSE(applyEdgePredicates(*column, bad));
        EXPECT_EQ(column->contentsMargins(), before);
    }
}

TEST_F(PredicateLayout, WidthPredicates)
{
    // A missing range means the predicates must be refused, because they contradict each other or
    // allow no width from 0 up. Limits are whole pixels, so ">=120.4" rounds up to 121. A side
    // without a limit keeps 0 or QWIDGETSIZE_MAX.
    const struct {
        const char* predicates;
        std::optional<std::pair<int, int>> range;
    } cases[] = {
        { "==40", { { 40, 40 } } },
        { "40", { { 40, 40 } } },
        { ">=120.4", { { 121, QWIDGETSIZE_MAX } } },
        { "<=80", { { 0, 80 } } },
        { ">=0,<=0", { { 0, 0 } } },
        { ">=50,<=90", { { 50, 90 } } },
        { ">=100,<=50", std::nullopt },
        { "<=-1", std::nullopt },
    };
    for (const auto& c : cases) {
        // A new widget for each case, so limits from the previous one do not carry over.
        QWidget view;
        const Status status = constrainWidth(view, QString::fromUtf8(c.predicates));
        ASSERT_EQ(status.ok(), c.range.has_value()) << c.predicates;
        if (c.range) {
            EXPECT_EQ(view.minimumWidth(), c.range->first) << c.predicates;
            EXPECT_EQ(view.maximumWidth(), c.range->second) << c.predicates;
        }
    }
}

} // namespace
} // namespace qy
