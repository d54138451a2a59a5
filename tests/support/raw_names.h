#pragma once

#include "platform/path_bytes.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

namespace qy::test {

// Whether anything is at the path, given as the bytes the file system holds.
inline bool existsAsBytes(const QByteArray& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

// Renames the entry at from, in its folder, to a name of raw bytes.
inline void renameToBytes(const QString& from, const QByteArray& toName)
{
    const QByteArray source = platform::pathBytes(from);
    const QByteArray target = source.left(source.lastIndexOf('/') + 1) + toName;
    ASSERT_EQ(::rename(source.constData(), target.constData()), 0) << target.constData();
}

} // namespace qy::test
