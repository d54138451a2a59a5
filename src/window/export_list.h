#pragma once

#include "platform/result.h"
#include "ui/row_popups.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace qy {

// One line of an item's exports list: an export record (as Final Cut Pro's
// "ShareStatus.plist" gave it) with what was found of it now.
struct ExportLine {
    QVariantMap record; // the record as the catalogue keeps it
    QString type;
    QUrl url;             // the web address of a web export
    QString testPath;     // where the exported file is looked for: the file or its re-link file
    QString filePath;     // the file found there; empty when it is missing
    bool checked = false; // testPath was looked at (a file export)

    bool missing() const { return checked && filePath.isEmpty(); }
    QDateTime date() const { return record.value(QStringLiteral("fullDate")).toDateTime(); }
    // The record's title, else its metadata title, the file's name, the
    // exported path's name or the project's name.
    QString title() const;
    // "picto-<type>", or "picto-export-missing" for a missing file.
    QString iconName() const;
};

// The exports of a library, event or project as the exports popup lists them.
class ExportList {
public:
    // The kinds listed, in the order Final Cut Pro names them; others are not.
    static const QStringList& listedTypes();

    // The lines of the records, in record order: one per file or re-link
    // file; missing files only when showMissing (the Alt key was held).
    static QList<ExportLine> build(const QVariantList& records, bool showMissing);
    // The records of the item (a library's, an event's or a project's).
    static QVariantList recordsOf(const RowItem& item);
    static bool hasExports(const RowItem& item);

    // 19 pixels a line and 9 more, at most 15 lines high (longer lists scroll).
    static int tableHeight(int lines);
    // A mail with the title as subject and the web address as body.
    static QUrl mailFor(const ExportLine& line);

    // The re-link file of a missing export: its own, else one named after the
    // exported path in aliasesFolder.
    static QString relinkFilePath(const ExportLine& line, const QString& aliasesFolder);
    // The exported file's own name, told from its re-link file's name.
    static QString exportedName(const QString& relinkFilePath);
    // Points the line's re-link file at target (replacing the old one only
    // once the new one is written) and, for a record that had none, stores
    // the re-link file in the item's record. Nothing changes on failure, and
    // a re-link file outside aliasesFolder, or one there that is not a link,
    // is refused with the reason (see ExportAliases::repoint).
    static Status relink(const ExportLine& line, const QString& target, const QString& aliasesFolder,
                         const RowItem& item);
};

} // namespace qy
