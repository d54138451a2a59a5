#pragma once

#include "platform/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qy::platform
{

// Extended attributes in the "user." namespace. Names outside it are refused.

enum class Links {
    Follow, // act on the target of a symbolic link
    NoFollow, // act on the link itself
};

// Why an attribute call failed, for callers that treat the cases apart.
enum class XattrError {
    None,
    NoAttribute, // the file has no attribute of that name (ENODATA)
    NotSupported, // the file system keeps no extended attributes (ENOTSUP)
    Other, // missing file, permission, bad name...
};

Result<QByteArray> getXattr(
    const QString& path, const QString& name, Links links = Links::Follow, XattrError* why = nullptr);
Status setXattr(const QString& path, const QString& name, const QByteArray& value,
    Links links = Links::Follow, XattrError* why = nullptr);
// Removing an attribute the file does not have succeeds.
Status removeXattr(
    const QString& path, const QString& name, Links links = Links::Follow, XattrError* why = nullptr);
// The "user." attribute names of the file; none where the file system keeps
// no attributes.
Result<QStringList> listXattrs(const QString& path, Links links = Links::Follow, XattrError* why = nullptr);

// The comment a file manager shows for a file: the freedesktop attribute
// "user.xdg.comment" in UTF-8. No attribute, or a file system without
// attributes, is an empty comment.
Result<QString> finderComment(const QString& path);
// An empty text removes the comment.
Status setFinderComment(const QString& path, const QString& text);

} // namespace qy::platform
