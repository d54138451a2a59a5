/*
 * Orders version strings by cutting them into typed parts, and also makes identifiers and tests
 * whether one path lies within another. compareVersion cuts both strings with splitVersionString,
 * asks typeOfCharacter for the kind of each part and stops at the first pair that differs. The
 * functions share no state, so they can be called in any order.
 */
#include "foundation/string_helpers.h"

#include <QUuid>

#include <limits>

namespace qy {

QString createUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool isSubpathOfPath(const QString& path, const QString& parent, Qt::CaseSensitivity cs)
{
    QString p = parent;
    if (!path.endsWith(QLatin1Char('/'))) {
        // Stopping at one character keeps the root "/" intact; chopped to "" it would match
        // nothing.
        while (p.size() >= 2 && p.endsWith(QLatin1Char('/')))
            p.chop(1);
    }
    if (p.isEmpty() || !path.startsWith(p, cs))
        return false;
    // A matching prefix must end at a component boundary: for "/a/bc" and "/a/b" the character at
    // index 4 is "c", so the answer is false. The size test comes first so that at() stays in
    // range.
    return path.size() == p.size() || p.endsWith(QLatin1Char('/')) || path.at(p.size()) == QLatin1Char('/');
}

VersionPartKind typeOfCharacter(QStringView s)
{
    if (s.isEmpty())
        return VersionPartKind::Text;
    const QChar c = s.front();
    if (c.isDigit())
        return VersionPartKind::Number;
    if (c == QLatin1Char('.') || c.isSpace() || c.isPunct())
        return VersionPartKind::Separator;
    return VersionPartKind::Text;
}

QStringList splitVersionString(const QString& version)
{
    QStringList parts;
    if (version.isEmpty())
        return parts;
    QString current = version.first(1);
    VersionPartKind previous = typeOfCharacter(current);
    for (qsizetype i = 1; i < version.size(); ++i) {
        const VersionPartKind kind = typeOfCharacter(QStringView(version).sliced(i, 1));
        // A separator closes its part even before another separator, so "1..2" gives 1 . . 2.
        if (previous == VersionPartKind::Separator || kind != previous) {
            parts.append(current);
            current.clear();
        }
        current.append(version.at(i));
        previous = kind;
    }
    parts.append(current);
    return parts;
}

namespace {

// Value of a run of decimal digits, saturating instead of wrapping on overflow.
qint64 numberValue(const QString& digits)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    for (QChar c : digits) {
        const int d = c.digitValue();
        // Tested before multiplying, because signed overflow is undefined.
        if (value > (max - d) / 10)
            return max;
        value = value * 10 + d;
    }
    return value;
}

// Text ranks lowest, then separator, then number.
int rank(VersionPartKind kind)
{
    switch (kind) {
    case VersionPartKind::Text:
        return 0;
    case VersionPartKind::Separator:
        return 1;
    case VersionPartKind::Number:
        break;
    }
    return 2;
}

} // namespace

std::strong_ordering compareVersion(const QString& a, const QString& b)
{
    const QStringList pa = splitVersionString(a);
    const QStringList pb = splitVersionString(b);
    const qsizetype n = std::min(pa.size(), pb.size());
    for (qsizetype i = 0; i < n; ++i) {
        const VersionPartKind ka = typeOfCharacter(pa[i]);
        const VersionPartKind kb = typeOfCharacter(pb[i]);
        if (ka != kb)
            return rank(ka) <=> rank(kb);
        if (ka == VersionPartKind::Text) {
            if (const int c = QString::compare(pa[i], pb[i], Qt::CaseSensitive); c != 0)
                return c <=> 0;
        } else if (ka == VersionPartKind::Number) {
            if (const auto c = numberValue(pa[i]) <=> numberValue(pb[i]); c != 0)
                return c;
        }
    }
    // Equal does not mean identical strings: "1.01" and "1-1" compare equal.
    if (pa.size() == pb.size())
        return std::strong_ordering::equal;
    // "1.2b1" against "1.2": n is 3 and the next part is "b", text, so the longer one is older and
    // the result is less. With "1.2.1" the next part is a separator and the result is greater.
    const QStringList& longer = pa.size() > pb.size() ? pa : pb;
    const bool longerIsNewer = typeOfCharacter(longer[n]) != VersionPartKind::Text;
    return (pa.size() > pb.size()) == longerIsNewer ? std::strong_ordering::greater : std::strong_ordering::less;
}

} // namespace qy
