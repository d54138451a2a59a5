#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace qy::platform {

// Linux file names are bytes, not text. Paths travel through Quillory as
// QString; these two functions convert between a path's bytes and its
// QString without loss, so that a name that is not UTF-8 reaches the system
// call it came from unchanged.
//
// Valid UTF-8 decodes as usual. Each byte of a sequence that is not valid
// UTF-8 becomes the lone surrogate U+DC80..U+DCFF ("surrogate escape"),
// which valid UTF-8 can never produce, and encodes back to that byte.
// Shown to a user, such a character draws as a replacement mark.
//
// Every path handed to or read from the system (open, stat, rename, readdir,
// readlink) or stored in the catalogue goes through these, never through
// QFile::encodeName/decodeName or toUtf8/fromUtf8.
QByteArray pathBytes(QStringView path);
QString pathString(QByteArrayView bytes);

// QFileInfo's answers, asked with the path's own bytes. Like QFileInfo they
// follow links: exists and isFolder answer for the link's target; the
// canonical path has every link resolved and is empty when the path leads
// nowhere.
bool pathExists(const QString& path);
bool isFolder(const QString& path);
bool isRegularFile(const QString& path);
QString canonicalPath(const QString& path);

} // namespace qy::platform
