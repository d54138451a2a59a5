#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

namespace qy
{

class SQDatabase;
class SQStatement;

// The cursor over the rows of one query made by SQDatabase. It keeps its
// database alive; the database closes it when the database closes.
//
// next() steps to the next row; it answers false at the end of the rows and
// when stepping failed (busy, locked, corrupt...), and the set is then closed.
// hadError() tells the two apart, so that a caller never takes a failed read
// for a complete one.
//
// Getters read the current row by 0-based position or by column name (without
// regard to case). A NULL value, a position outside the row, an unknown name or
// a closed set read as 0, a null QString/QByteArray/QDateTime, or an invalid
// QVariant. Numbers and text convert as SQLite converts them.
class SQResultSet
{
public:
    SQResultSet(std::shared_ptr<SQStatement> statement, std::shared_ptr<SQDatabase> parent, QString query);
    ~SQResultSet();
    SQResultSet(const SQResultSet&) = delete;
    SQResultSet& operator=(const SQResultSet&) = delete;

    bool next();
    void close();
    bool isClosed() const { return !m_statement; }
    bool hasAnotherRow() const;
    // The SQLite code that ended the rows other than by their end, or 0.
    int lastErrorCode() const { return m_errorCode; }
    bool hadError() const { return m_errorCode != 0; }

    int columnCount() const;
    int columnIndexForName(const QString& name) const;
    QString columnNameForIndex(int index) const;
    const QHash<QString, int>& columnNameToIndexMap() const;

    int intForColumnIndex(int index) const;
    int intForColumn(const QString& name) const { return intForColumnIndex(columnIndexForName(name)); }
    qint64 longForColumnIndex(int index) const;
    qint64 longForColumn(const QString& name) const { return longForColumnIndex(columnIndexForName(name)); }
    quint64 unsignedLongLongIntForColumnIndex(int index) const { return quint64(longForColumnIndex(index)); }
    quint64 unsignedLongLongIntForColumn(const QString& name) const { return quint64(longForColumn(name)); }
    bool boolForColumnIndex(int index) const { return intForColumnIndex(index) != 0; }
    bool boolForColumn(const QString& name) const { return intForColumn(name) != 0; }
    double doubleForColumnIndex(int index) const;
    double doubleForColumn(const QString& name) const
    {
        return doubleForColumnIndex(columnIndexForName(name));
    }
    QString stringForColumnIndex(int index) const;
    QString stringForColumn(const QString& name) const
    {
        return stringForColumnIndex(columnIndexForName(name));
    }
    QDateTime dateForColumnIndex(int index) const;
    QDateTime dateForColumn(const QString& name) const
    {
        return dateForColumnIndex(columnIndexForName(name));
    }
    QByteArray dataForColumnIndex(int index) const;
    QByteArray dataForColumn(const QString& name) const
    {
        return dataForColumnIndex(columnIndexForName(name));
    }
    // Refers to SQLite's buffer: valid until the next step, reset or close.
    QByteArray dataNoCopyForColumnIndex(int index) const;
    QByteArray dataNoCopyForColumn(const QString& name) const
    {
        return dataNoCopyForColumnIndex(columnIndexForName(name));
    }
    bool columnIndexIsNull(int index) const;
    bool columnIsNull(const QString& name) const { return columnIndexIsNull(columnIndexForName(name)); }
    // SQLite's UTF-8 buffer, or null; valid until the next step, reset or close.
    const char* UTF8StringForColumnIndex(int index) const;
    const char* UTF8StringForColumnName(const QString& name) const
    {
        return UTF8StringForColumnIndex(columnIndexForName(name));
    }
    // By SQLite type: blob QByteArray, real double, integer qint64, text QString,
    // NULL an invalid QVariant.
    QVariant objectForColumnIndex(int index) const;
    QVariant objectForColumnName(const QString& name) const
    {
        return objectForColumnIndex(columnIndexForName(name));
    }
    QVariant operator[](int index) const { return objectForColumnIndex(index); }
    QVariant operator[](const QString& name) const { return objectForColumnName(name); }

    // The current row by column name as SQLite gives it, or by lower-cased
    // name; empty (logged) when there is no current row.
    QVariantMap resultDictionary() const;
    QVariantMap resultDict() const;

    const QString& query() const { return m_query; }
    const SQStatement* statement() const { return m_statement.get(); }

private:
    friend class SQDatabase;
    // The database closing this set: it must not call back.
    void detachFromParent() { m_parent.reset(); }
    bool readable(int index) const;
    int columnType(int index) const;
    QString parentPath() const;

    std::shared_ptr<SQStatement> m_statement;
    std::shared_ptr<SQDatabase> m_parent;
    QString m_query;
    mutable QHash<QString, int> m_columnNameToIndexMap;
    mutable bool m_columnMapMade = false;
    // The current row's storage classes, read before any getter converts a
    // value (SQLite's answer is undefined after a conversion); 0 = not read yet.
    mutable std::vector<int> m_columnTypes;
    int m_errorCode = 0;
};

} // namespace qy
