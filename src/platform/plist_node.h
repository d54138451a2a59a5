#pragma once

#include "platform/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QVariant>

#include <memory>

// libplist nodes for XML property lists: parsing with the checks libplist
// lacks, and conversions to and from QVariant. Binary lists are handled by
// binary_plist.h.
namespace qy::platform::plist {

struct NodeDeleter {
    void operator()(void* node) const;
};
// An owned libplist root node (plist_t).
using Node = std::unique_ptr<void, NodeDeleter>;

struct Parsed {
    Node root;
    // libplist 2.2 keeps integers as 64 raw bits: these are the values that
    // the input wrote as unsigned integers above INT64_MAX (the rest with
    // the top bit set are negative).
    QSet<quint64> largeUnsigned;
};

// Parses XML after checking its size, well-formedness and nesting depth, so
// that libplist never sees input it mishandles.
Result<Parsed> parseXml(const QByteArray& data);

// A scalar or container node as a QVariant (see property_list.h).
QVariant toVariant(void* node, const QSet<quint64>& largeUnsigned);
QVariant integerValue(void* node, const QSet<quint64>& largeUnsigned);

// A QVariant tree as a node; fails on a value with no property-list form.
Result<Node> fromVariant(const QVariant& value);
// An integer node from any integral QVariant, unsigned values above
// INT64_MAX written as unsigned (libplist's own constructor would write
// them as negative numbers).
void* newInteger(const QVariant& value);
bool isIntegral(const QVariant& value);
bool isUnsignedIntegral(const QVariant& value);

// Dates are seconds since 2001-01-01 UTC in property lists and archives.
QDateTime dateFromReferenceSeconds(double seconds);
double referenceSeconds(const QDateTime& date);
// Whether a number of reference seconds is a representable date.
bool isReasonableReferenceSeconds(double seconds);

Result<QByteArray> serializeXml(void* root);

} // namespace qy::platform::plist
