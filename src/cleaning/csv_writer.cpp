/*
 * Turns fields into delimited lines and sends the encoded bytes to a QIODevice. writeField
 * separates and quotes, writeString encodes, and writeData does the actual writing. The first
 * failure stays in m_ok and m_error and keeps later calls from writing, so a caller can write many
 * lines and check once after closeStream. Counters for the current field and line decide where
 * delimiters go and which fields become the keys.
 */
#include "cleaning/csv_writer.h"

#include "platform/path_bytes.h"

#include <QIODevice>
#include <QStringEncoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace qy {
namespace {

bool hasByteOrderMark(QStringConverter::Encoding encoding)
{
    return encoding == QStringConverter::Utf16 || encoding == QStringConverter::Utf32;
}

bool isNewline(QChar c)
{
    // Besides line feed and carriage return, this covers next line, line separator, paragraph
    // separator, vertical tab and form feed.
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x0085) || c == QChar(0x2028)
        || c == QChar(0x2029) || c == QChar(0x000B) || c == QChar(0x000C);
}

} // namespace

CSVWriter::CSVWriter(const QString& path)
    : m_ownedFile(std::make_unique<QFile>()), m_encoding(QStringConverter::Utf8), m_delimiter(QLatin1Char(','))
{
    // Opened with the path's own bytes: the folder's name may not be UTF-8.
    // The descriptor is closed here rather than by Qt, which ThreadSanitizer
    // does not see into: it would take the number's next use for a race.
    const int fd = ::open(platform::pathBytes(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0 && m_ownedFile->open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
        m_device = m_ownedFile.get();
        m_ownedFd = fd;
    } else {
        m_ok = false;
        // When the descriptor is valid but QFile refuses it, errno may say nothing useful, so
        // EBADF stands in.
        m_error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(fd < 0 ? errno : EBADF)));
        if (fd >= 0)
            ::close(fd);
    }
}

CSVWriter::CSVWriter(QIODevice* device, QStringConverter::Encoding encoding, QChar delimiter)
    : m_device(device), m_encoding(encoding), m_delimiter(delimiter)
{
    if (!m_device->isOpen() && !m_device->open(QIODevice::WriteOnly)) {
        m_ok = false;
        m_error = m_device->errorString();
        return;
    }
    if (hasByteOrderMark(m_encoding)) {
        // The mark is what the first encoding has in front of the second. In UTF-16, "a" takes 4
        // bytes with the mark and 2 without, so the leading 2 are written.
        QStringEncoder encoder(m_encoding, QStringConverter::Flag::WriteBom);
        const QByteArray withMark = encoder.encode(QStringLiteral("a"));
        const QByteArray plain = QStringEncoder(m_encoding).encode(QStringLiteral("a"));
        writeData(withMark.left(withMark.size() - plain.size()));
    }
}

CSVWriter::~CSVWriter()
{
    closeStream();
}

bool CSVWriter::writeData(const QByteArray& data)
{
    if (data.isEmpty() || !m_ok)
        return m_ok;
    // A short write counts as a failure too. The device is null once closeStream has run, so a
    // later write ends here with its own message.
    if (!m_device || m_device->write(data) != data.size()) {
        m_ok = false;
        m_error = m_device ? m_device->errorString() : QStringLiteral("the CSV output is closed");
    }
    return m_ok;
}

bool CSVWriter::writeString(const QString& text)
{
    // A new encoder without the WriteBom flag is used for each piece, so no mark lands in the
    // middle of the output.
    QStringEncoder encoder(m_encoding);
    return writeData(encoder.encode(text));
}

bool CSVWriter::needsQuotes(const QString& text) const
{
    for (QChar c : text) {
        if (c == m_delimiter || c == QLatin1Char('"') || isNewline(c))
            return true;
    }
    return false;
}

bool CSVWriter::writeField(const QVariant& field)
{
    if (m_currentField != 0 && !writeString(QString(m_delimiter)))
        return false;
    QString text = field.isNull() ? QString() : field.toString();
    // Keys are stored before quoting, so they match dictionary keys as they are. Only fields
    // written before the first line is finished are collected.
    if (m_currentLine == 0)
        m_firstLineKeys.append(text);
    // The field 5" disk is written as "5"" disk".
    if (needsQuotes(text))
        text = QLatin1Char('"') + text.replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
    ++m_currentField;
    return writeString(text);
}

bool CSVWriter::finishLine()
{
    m_currentField = 0;
    ++m_currentLine;
    return writeString(QStringLiteral("\n"));
}

bool CSVWriter::finishLineIfNecessary()
{
    // With no field pending there is nothing to end, and finishing anyway would add an empty line.
    return m_currentField == 0 || finishLine();
}

bool CSVWriter::writeLineOfFields(const QVariantList& fields)
{
    finishLineIfNecessary();
    // The results can be ignored because a failure sticks in m_ok, which finishLine returns.
    for (const QVariant& field : fields)
        writeField(field);
    return finishLine();
}

bool CSVWriter::writeLineWithDictionary(const QVariantMap& dictionary)
{
    if (m_currentLine == 0)
        throw std::logic_error("Cannot write a dictionary unless a line of keys has already been given");
    finishLineIfNecessary();
    // The first line fixes order and selection: with keys a and b, a dictionary of b=2 and c=3
    // gives ",2". Missing keys become empty fields and extra ones are dropped.
    for (const QString& key : std::as_const(m_firstLineKeys))
        writeField(dictionary.value(key));
    return finishLine();
}

bool CSVWriter::writeComment(const QString& text)
{
    finishLineIfNecessary();
    QString piece;
    // Each break starts a new "#" line, so "x\r\ny" gives "#x", "#" and "#y". These lines bypass
    // finishLine, so a leading comment does not count as the line of keys.
    for (QChar c : text) {
        if (isNewline(c)) {
            writeString(QLatin1Char('#') + piece + QLatin1Char('\n'));
            piece.clear();
        } else {
            piece += c;
        }
    }
    return writeString(QLatin1Char('#') + piece + QLatin1Char('\n'));
}

bool CSVWriter::closeStream()
{
    // A repeated call returns the earlier outcome, which lets the destructor call this after an
    // explicit close.
    if (!m_device)
        return m_ok;
    if (m_ownedFile) {
        // Flushing first brings out errors of data still buffered. Each check here also tests m_ok
        // so that the earliest error text is kept.
        if (!m_ownedFile->flush() && m_ok) {
            m_ok = false;
            m_error = m_ownedFile->errorString();
        }
        m_ownedFile->close();
        if (m_ownedFile->error() != QFileDevice::NoError && m_ok) {
            m_ok = false;
            m_error = m_ownedFile->errorString();
        }
        // QFile was opened with DontCloseHandle, so the descriptor is still open here. It is
        // closed after QFile has finished with it, and a failure of this close counts as well.
        if (::close(std::exchange(m_ownedFd, -1)) != 0 && m_ok) {
            m_ok = false;
            m_error = QString::fromLocal8Bit(std::strerror(errno));
        }
    } else {
        // This closes the caller's device even if it was open beforehand; the object itself is not
        // deleted.
        m_device->close();
    }
    m_device = nullptr;
    return m_ok;
}

Status CSVWriter::writeFile(const QString& path, const std::vector<QStringList>& lines)
{
    CSVWriter writer(path);
    for (const QStringList& texts : lines) {
        QVariantList fields;
        for (const QString& text : texts)
            fields.append(text);
        writer.writeLineOfFields(fields);
    }
    const bool closed = writer.closeStream();
    // The results of the single lines were not looked at; ok() still reports a failure from any of
    // them or from opening the file.
    if (!writer.ok() || !closed)
        return Status::failure(writer.errorString());
    return {};
}

} // namespace qy
