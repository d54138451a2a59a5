/*
 * Parses layout predicate strings into LayoutPredicate values. The text is cut at commas, one
 * regular expression checks a piece and splits it into relation, multiplier, constant and
 * priority, and two helpers turn the captured digits into numbers. The first piece that does not
 * match ends the parse with an error, so no partial list is returned.
 */
#include "foundation/layout_predicate.h"

#include <QLocale>
#include <QRegularExpression>

#include <limits>

namespace qy {

namespace {

// The value of the longest leading decimal number of `text` (0 when none), in single precision
// like the values the predicates were written for.
double leadingNumber(QStringView text)
{
    // The grammar lets through digits and dots in any mix, so this takes the part that reads as a
    // number: "1.2.3" gives 1.2, and a lone "." fails to convert and gives 0.
    static const QRegularExpression number(QStringLiteral(R"(^[+\-]?\d*(\.\d*)?)"));
    const QRegularExpressionMatch match = number.match(text.toString());
    bool ok = false;
    const double value = QLocale::c().toDouble(match.capturedView(), &ok);
    return ok ? double(float(value)) : 0.0;
}

float priorityValue(QStringView digits)
{
    bool ok = false;
    const qlonglong value = digits.toLongLong(&ok);
    // Digits too large for 64 bits become the largest float instead of failing the parse.
    return ok ? float(value) : std::numeric_limits<float>::max();
}

} // namespace

Result<QList<LayoutPredicate>> LayoutPredicate::listFromString(const QString& predicates)
{
    static const QRegularExpression grammar(
        QStringLiteral(R"(^\s*(==|>=|<=)?\s*(?:\*([+\-]?[\d\.]+))?\s*([+\-]?[\d\.]+)?\s*(?:@(\d+))?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    QList<LayoutPredicate> list;
    const QStringList pieces = predicates.isNull() ? QStringList { QStringLiteral("0") } : predicates.split(u',');
    for (const QString& piece : pieces) {
        const QRegularExpressionMatch match = grammar.match(piece);
        if (!match.hasMatch())
            return Result<QList<LayoutPredicate>>::failure(
                QStringLiteral("Malformed layout predicate \"%1\" in \"%2\"").arg(piece, predicates));
        LayoutPredicate p;
        if (match.capturedView(1) == u"<=")
            p.relation = Relation::LessOrEqual;
        else if (match.capturedView(1) == u">=")
            p.relation = Relation::GreaterOrEqual;
        // Parts left out keep the struct's defaults: ">=8@500" sets relation, constant 8 and
        // priority 500, while the multiplier stays 1.
        if (match.hasCaptured(2))
            p.multiplier = leadingNumber(match.capturedView(2));
        if (match.hasCaptured(3))
            p.constant = leadingNumber(match.capturedView(3));
        if (match.hasCaptured(4))
            p.priority = priorityValue(match.capturedView(4));
        list.append(p);
    }
    return list;
}

} // namespace qy
