#pragma once

#include "platform/result.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <limits>

namespace qy::platform {

// A UID node of a binary property list (the object references of keyed
// archives). It has no XML form of its own: XML writes it as a dictionary
// {"CF$UID": n}, as Apple's tools do.
struct PlistUid {
    quint64 value = 0;
    friend bool operator==(PlistUid a, PlistUid b) { return a.value == b.value; }
};

enum class PlistFormat { Xml, Binary };

// Inputs larger than this are refused before parsing.
constexpr qint64 kMaxPropertyListBytes = 64 * 1024 * 1024;
// Values nested deeper than this (the outermost counting as one) are refused.
constexpr int kMaxPropertyListDepth = 512;
// Binary lists can share one container among many parents; the tree they
// expand to is bounded so that a small file cannot become a huge value.
constexpr quint64 kMaxPropertyListExpandedValues = 8'000'000;

// How much the binary reader takes. The defaults guard against hostile
// files (those inside libraries); a file of the application's own may be
// read with larger ones.
struct PropertyListLimits {
    qint64 maxBytes = kMaxPropertyListBytes;
    quint64 maxExpandedValues = kMaxPropertyListExpandedValues;
};
// For lists written without a reader's limits in view.
constexpr PropertyListLimits kNoPropertyListLimits { std::numeric_limits<qint64>::max(),
    std::numeric_limits<quint64>::max() };

// Property lists are read to and written from QVariant trees:
//   dict    <-> QVariantMap            array <-> QVariantList
//   string  <-> QString                data  <-> QByteArray
//   integer <-> qint64, or quint64 for unsigned values above INT64_MAX
//               (any integral QVariant type is accepted when writing)
//   real    <-> double                 bool  <-> bool
//   date    <-> QDateTime in UTC (stored as seconds since 2001-01-01)
//   UID     <-> PlistUid
// Reading detects XML or binary. Malformed, truncated, too large or too
// deeply nested input gives an error. XML goes through libplist; binary
// lists through our own reader and writer (binary_plist.h). XML cannot hold
// control characters, and libplist keeps XML dates to whole seconds within
// 32-bit seconds of 2001; binary lists keep milliseconds. A file is read
// only when it is a regular file and not a link (safe_read.h).
Result<QVariant> readPropertyList(const QString& path);
Result<QVariant> propertyListFromData(const QByteArray& data);

// Fails on a value with no property-list form (an invalid QVariant, a
// QObject...). Writing replaces the file atomically.
Result<QByteArray> propertyListData(const QVariant& value, PlistFormat format);
Status writePropertyList(const QString& path, const QVariant& value, PlistFormat format);

} // namespace qy::platform

Q_DECLARE_METATYPE(qy::platform::PlistUid)
