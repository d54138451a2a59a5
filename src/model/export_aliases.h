#pragma once

#include "platform/result.h"

#include <QString>

namespace qy {

// The re-link files of exported movies: one symbolic link per exported file
// in the application's "ExportAliases" folder, named after the file's
// absolute path with every "/" replaced by ":". The main window re-points one
// when the user finds a moved export.
class ExportAliases {
public:
    // The re-link file of an exported file. A name longer than a file name may
    // be (255 bytes) keeps its end and gets a digest of the whole path instead
    // of its beginning, so that it stays unique.
    static QString aliasPathFor(const QString& exportedFilePath, const QString& aliasesFolder);
    static QString aliasPathFor(const QString& exportedFilePath);

    // Makes sure a re-link file to the exported file exists: one that no
    // longer leads to a file is replaced. Answers the re-link file's path,
    // or why there is none.
    static Result<QString> ensureAlias(const QString& exportedFilePath, const QString& aliasesFolder);

    // The re-link file leads to an existing file.
    static bool resolves(const QString& aliasPath);

    // Points the re-link file at target: a new link written beside it and
    // renamed over it, so that a failure leaves the old one. Re-link files are
    // Quillory's own: a path that is not a file of aliasesFolder itself is
    // refused, and so is anything there that is not a link; either way, with
    // the reason, and nothing on disk changes.
    static Status repoint(const QString& aliasPath, const QString& target, const QString& aliasesFolder);
};

} // namespace qy
