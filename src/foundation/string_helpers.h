#pragma once

#include <QString>
#include <QStringList>

#include <compare>

namespace qy {

// A new random identifier: 36 upper-case hexadecimal digits in groups 8-4-4-4-12, no braces.
// Catalogue objects carry one and are linked again by it after loading.
QString createUUID();

// True when `path` equals `parent` or lies below it, component-wise ("/a/bc" is not below "/a/b").
// Trailing slashes of `parent` are ignored unless `path` itself ends in one. Nothing lies below "".
bool isSubpathOfPath(const QString& path, const QString& parent, Qt::CaseSensitivity cs = Qt::CaseInsensitive);

// The kind of a version-string part, decided by its first UTF-16 unit.
enum class VersionPartKind { Number = 0, Text = 1, Separator = 2 };

// Kind of the first character of `s`; an empty string is text.
VersionPartKind typeOfCharacter(QStringView s);

// Runs of digits and runs of text form one part each; every separator ("." white space,
// punctuation) is a part of its own: "10.3.1b2" gives 10 . 3 . 1 b 2.
QStringList splitVersionString(const QString& version);

// Orders two version strings part by part: numbers by value, text case-sensitively, separators
// all equal; text < separator < number. When one is a prefix of the other, the longer is newer
// unless its next part is text (a pre-release tail such as "b1"). `greater` means `a` is newer.
std::strong_ordering compareVersion(const QString& a, const QString& b);

} // namespace qy
