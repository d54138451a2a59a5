#pragma once

#include "platform/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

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
// Whether something is at path, a link that leads nowhere included.
bool entryExists(const QString& path);
// The size of the file at path (links followed), -1 when there is none.
qint64 fileSize(const QString& path);

// The names in a folder ("." and ".." left out), read as bytes.
Result<QStringList> folderEntries(const QString& folder);
// Makes the folder and the folders above it that are missing.
bool makeFolders(const QString& path);

// A "file:" URL that carries the path's own bytes, percent-encoded: what a
// file manager or the D-Bus services are handed. QUrl::fromLocalFile would
// encode a name that is not UTF-8 as other bytes.
QUrl fileUrl(const QString& path);
// The path a "file:" URL names, its percent-encoded bytes taken as they are
// (a dropped file's name that is not UTF-8 included); empty for other URLs.
QString pathFromUrl(const QUrl& url);

// File dialogs give a path back as text: a name that is not UTF-8 comes
// with replacement marks (U+FFFD) in place of its bytes and names no file.
// This maps such a path back to the file on disk: a component with a mark
// is matched against its folder's names decoded the same way. One match is
// taken; several fail (which one the user chose cannot be told), and none
// keeps the component as given (a new name, or a path that leads nowhere).
// A path without marks comes back unchanged.
Result<QString> pathOnDisk(const QString& shown);

} // namespace qy::platform
