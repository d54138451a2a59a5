#pragma once

#include <QFile>
#include <QString>
#include <QStringConverter>
#include <QStringList>
#include <QVariant>

#include "platform/result.h"

#include <memory>
#include <vector>

class QIODevice;

namespace qy {

// Writes comma-separated text field by field and line by line: every line ends
// with "\n"; a field holding a line break, the delimiter or a double quote is
// quoted with inner quotes doubled; a null field is empty. The first line
// written gives the keys for later dictionary lines. Every write is checked:
// ok() turns false at the first failed or short write.
class CSVWriter {
public:
    // UTF-8 without byte-order mark and "," into a file that is replaced.
    explicit CSVWriter(const QString& path);
    // Encodings that put a byte-order mark in front of text (plain UTF-16 and
    // UTF-32) write it once, at the very start.
    CSVWriter(QIODevice* device, QStringConverter::Encoding encoding, QChar delimiter);
    ~CSVWriter();

    // Replaces the file at path with the lines of texts (the header first);
    // the error text, naming the file, when it could not be written whole.
    static Status writeFile(const QString& path, const std::vector<QStringList>& lines);

    bool writeField(const QVariant& field);
    bool finishLine();
    bool writeLineOfFields(const QVariantList& fields);
    // Throws std::logic_error when no line has been finished yet: that is a programming error.
    bool writeLineWithDictionary(const QVariantMap& dictionary);
    bool writeComment(const QString& text);
    // Closes the output; false if any write failed or the file could not be completed.
    bool closeStream();

    bool ok() const { return m_ok; }
    QString errorString() const { return m_error; }
    qsizetype currentLine() const { return m_currentLine; }

private:
    bool writeString(const QString& text);
    bool writeData(const QByteArray& data);
    bool finishLineIfNecessary();
    bool needsQuotes(const QString& text) const;

    std::unique_ptr<QFile> m_ownedFile;
    int m_ownedFd = -1; // m_ownedFile's, closed by closeStream
    QIODevice* m_device = nullptr;
    QStringConverter::Encoding m_encoding;
    QChar m_delimiter;
    qsizetype m_currentLine = 0;
    qsizetype m_currentField = 0;
    QStringList m_firstLineKeys;
    bool m_ok = true;
    QString m_error;
};

} // namespace qy
