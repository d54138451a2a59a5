#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <map>
#include <vector>

namespace qy::test {

// Writes bookmark data laid out as macOS writes it ("book" header of 48
// bytes, records of length, type and value padded to 4 bytes, one table of
// contents at the end), for tests that need a bookmark to a place of their own.
class MacBookmarkWriter {
public:
    static constexpr quint32 String = 0x0101;
    static constexpr quint32 Array = 0x0601;
    static constexpr quint32 Url = 0x0901;

    // A bookmark of path (absolute, as on the Mac) on the volume mounted there
    // at volumePath, with the volume's name and UUID; empty values are left out.
    static QByteArray forPath(const QString& path, const QString& volumePath, const QString& volumeName,
        const QString& volumeUuid = QString())
    {
        MacBookmarkWriter writer;
        std::vector<quint32> names;
        for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            names.push_back(writer.add(String, name.toUtf8()));
        writer.setKey(0x1004, writer.addArray(names));
        if (!volumePath.isEmpty()) {
            writer.setKey(0x2002, writer.add(String, volumePath.toUtf8()));
            QString url = QStringLiteral("file://") + volumePath;
            if (!url.endsWith(QLatin1Char('/')))
                url += QLatin1Char('/');
            writer.setKey(0x2005, writer.add(Url, url.toUtf8()));
        }
        if (!volumeName.isEmpty())
            writer.setKey(0x2010, writer.add(String, volumeName.toUtf8()));
        if (!volumeUuid.isEmpty())
            writer.setKey(0x2011, writer.add(String, volumeUuid.toUtf8()));
        return writer.data();
    }

    // Adds a record; answers its offset in the data area.
    quint32 add(quint32 type, const QByteArray& value)
    {
        const quint32 offset = quint32(m_area.size());
        appendWord(quint32(value.size()));
        appendWord(type);
        m_area += value;
        while (m_area.size() % 4)
            m_area += '\0';
        return offset;
    }

    quint32 addArray(const std::vector<quint32>& elements)
    {
        QByteArray value;
        for (quint32 element : elements) {
            const quint32 le = qToLittleEndian(element);
            value.append(reinterpret_cast<const char*>(&le), 4);
        }
        return add(Array, value);
    }

    void setKey(quint32 key, quint32 offset) { m_keys[key] = offset; }

    QByteArray data() const
    {
        QByteArray area = m_area;
        const quint32 table = quint32(area.size());
        qToLittleEndian(table, area.data());
        auto word = [&area](quint32 value) {
            const quint32 le = qToLittleEndian(value);
            area.append(reinterpret_cast<const char*>(&le), 4);
        };
        word(quint32(12 + 12 * m_keys.size()));
        word(0xfffffffe);
        word(1); // the table's identifier
        word(0); // no next table
        word(quint32(m_keys.size()));
        for (const auto& [key, offset] : m_keys) {
            word(key);
            word(offset);
            word(0);
        }
        QByteArray header(48, '\0');
        header.replace(0, 4, "book");
        qToLittleEndian(quint32(48 + area.size()), header.data() + 4);
        qToLittleEndian(quint32(0x10040000), header.data() + 8);
        qToLittleEndian(quint32(48), header.data() + 12);
        return header + area;
    }

private:
    void appendWord(quint32 value)
    {
        const quint32 le = qToLittleEndian(value);
        m_area.append(reinterpret_cast<const char*>(&le), 4);
    }

    QByteArray m_area = QByteArray(4, '\0'); // the first word: where the table of contents is
    std::map<quint32, quint32> m_keys;
};

} // namespace qy::test
