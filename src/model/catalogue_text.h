#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

namespace qy {

// Bounds the texts taken from a library's own files (names, notes, keywords,
// identifiers and paths read from its databases, property lists and
// comments) before they enter the catalogue. A row shows a line of them and a
// search looks through them; a file made to hold huge texts must not make the
// catalogue too large to be read again. One object per file read: it counts
// what it cut or left out and logs that once, by the file's path, when it is
// destroyed.
//
// Not thread-safe: one reader per object.
class CatalogueText {
public:
    // Names, identifiers and keywords.
    static constexpr qsizetype MaxNameLength = 1024;
    // Notes and comments.
    static constexpr qsizetype MaxNoteLength = 8192;
    // A longer path names no file (PATH_MAX, in bytes).
    static constexpr qsizetype MaxPathBytes = 4096;
    // Elements of a list or dictionary (keywords of a clip, fields of a record).
    static constexpr qsizetype MaxElements = 256;
    // Everything one file gives: what comes after that is left out.
    static constexpr qsizetype MaxFileLength = 2 * 1024 * 1024;

    explicit CatalogueText(QString file);
    ~CatalogueText();
    CatalogueText(const CatalogueText&) = delete;
    CatalogueText& operator=(const CatalogueText&) = delete;

    QString name(const QString& text);
    QString note(const QString& text);
    // The path, or a null string when it is longer than a path can be.
    QString path(const QString& text);
    QStringList names(const QStringList& texts);
    // A property-list value: strings cut as notes, lists and dictionaries to
    // their first elements, data longer than a note and deeper nesting left out.
    QVariant value(const QVariant& value);

    // How many texts were cut or left out so far.
    int cuts() const { return m_cuts; }

private:
    QString kept(const QString& text, qsizetype maxLength);
    QVariant keptValue(const QVariant& value, int depth);

    QString m_file;
    qsizetype m_taken = 0;
    int m_cuts = 0;
};

} // namespace qy
