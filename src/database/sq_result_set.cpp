/*
 * Steps through the rows of a prepared statement and reads their columns as Qt values. next()
 * moves to a row and clears the cached column types; the readers then check the index against that
 * row before they ask SQLite. At the end of the rows, on an error or on destruction, close()
 * resets the statement, tells the parent database and lets go of both. Until then the set's shared
 * references keep the statement and the database object alive. Values must therefore be read after
 * a next() that gave true and before the following one.
 */
#include "database/sq_result_set.h"

#include "database/sq_database.h"
#include "database/sq_statement.h"
#include "logging/log.h"

#include <sqlite3.h>

#include <cmath>

namespace qy
{

SQResultSet::SQResultSet(
    std::shared_ptr<SQStatement> statement, std::shared_ptr<SQDatabase> parent, QString query)
    : m_statement(std::move(statement))
    , m_parent(std::move(parent))
    , m_query(std::move(query))
{
    // The statement must not be null. It is flagged as taken for as long as this set steps through
    // it.
    m_statement->setInUse(true);
}

SQResultSet::~SQResultSet()
{
    close();
}

// May run more than once, for example from next() at the last row and again from the destructor:
// each part clears its pointer, so a repeat does nothing. The parent is released only after it has
// been told.
void SQResultSet::close()
{
    if (m_statement) {
        m_statement->reset();
        m_statement.reset();
    }
    if (m_parent) {
        m_parent->resultSetDidClose(this);
        m_parent.reset();
    }
}

QString SQResultSet::parentPath() const
{
    return m_parent ? m_parent->databasePath() : QString();
}

// True means a row is ready. False means the end or an error, which the error code tells apart,
// and either way the set is closed. Calling it again after that is logged as misuse, so loops
// should stop at the first false.
bool SQResultSet::next()
{
    if (!m_statement || !m_statement->statement()) {
        // Stepping a released statement is SQLite's misuse; say so instead of
        // touching the statement.
        m_errorCode = SQLITE_MISUSE;
        LGLogError("Error calling sqlite3_step (%d: %s) rs", SQLITE_MISUSE, sqlite3_errstr(SQLITE_MISUSE));
        close();
        return false;
    }
    sqlite3_stmt* statement = m_statement->statement();
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
        // One entry per column, with 0 for "not asked yet"; SQLite's own type codes start at 1.
        // The types are cleared for each row because a column can hold a different type in every
        // row.
        m_columnTypes.assign(size_t(sqlite3_data_count(statement)), 0);
        return true;
    }
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        LGLogError("%s:%d Database busy (%@)", __func__, __LINE__, parentPath());
        LGLogError("Database busy");
    } else if (rc == SQLITE_ERROR || rc == SQLITE_MISUSE) {
        LGLogError(
            "Error calling sqlite3_step (%d: %s) rs", rc, sqlite3_errmsg(sqlite3_db_handle(statement)));
    } else if (rc != SQLITE_DONE) {
        LGLogError("Unknown error calling sqlite3_step (%d: %s) rs", rc,
            sqlite3_errmsg(sqlite3_db_handle(statement)));
    }
    // Code, query and path are recorded before close(), which drops the parent that parentPath()
    // asks.
    if (rc != SQLITE_DONE) {
        m_errorCode = rc;
        LGLogError("DB Query: %@", m_query);
        LGLogError("DB Path: %@", parentPath());
    }
    close();
    return false;
}

// Tells whether the set stands on a row now; it does not step ahead. Before the first next() and
// after the end it gives false.
bool SQResultSet::hasAnotherRow() const
{
    return m_statement && m_statement->statement() && sqlite3_data_count(m_statement->statement()) > 0;
}

int SQResultSet::columnCount() const
{
    return m_statement ? sqlite3_column_count(m_statement->statement()) : 0;
}

const QHash<QString, int>& SQResultSet::columnNameToIndexMap() const
{
    if (!m_columnMapMade && m_statement) {
        const int count = columnCount();
        m_columnNameToIndexMap.reserve(count);
        // Keys are lower case, so lookups ignore case. If two columns share a name the later one
        // wins: for "select a.id, b.id" the key "id" leads to 1.
        for (int i = 0; i < count; ++i)
            m_columnNameToIndexMap.insert(columnNameForIndex(i).toLower(), i);
        m_columnMapMade = true;
    }
    return m_columnNameToIndexMap;
}

// Gives -1 for an unknown name, an index that readable() rejects, so the readers answer it with
// their empty or zero value.
int SQResultSet::columnIndexForName(const QString& name) const
{
    const QString key = name.toLower();
    const auto& map = columnNameToIndexMap();
    const auto it = map.constFind(key);
    if (it != map.constEnd())
        return it.value();
    LGLogWarn("Warning: I could not find the column named '%@'.", key);
    return -1;
}

QString SQResultSet::columnNameForIndex(int index) const
{
    if (!m_statement || index < 0 || index >= columnCount())
        return QString();
    return QString::fromUtf8(sqlite3_column_name(m_statement->statement(), index));
}

// Guards the readers, because SQLite leaves a column access without a current row or with a bad
// index undefined. The data count is 0 when there is no row, so every index fails then.
bool SQResultSet::readable(int index) const
{
    return m_statement && m_statement->statement() && index >= 0
        && index < sqlite3_data_count(m_statement->statement());
}

int SQResultSet::intForColumnIndex(int index) const
{
    return readable(index) ? sqlite3_column_int(m_statement->statement(), index) : 0;
}

qint64 SQResultSet::longForColumnIndex(int index) const
{
    return readable(index) ? sqlite3_column_int64(m_statement->statement(), index) : 0;
}

double SQResultSet::doubleForColumnIndex(int index) const
{
    return readable(index) ? sqlite3_column_double(m_statement->statement(), index) : 0.0;
}

int SQResultSet::columnType(int index) const
{
    if (!readable(index) || size_t(index) >= m_columnTypes.size())
        return SQLITE_NULL;
    // Remembered at the first request, since SQLite no longer defines the type once a column has
    // been converted, for instance by reading a number as text.
    int& type = m_columnTypes[size_t(index)];
    if (type == 0)
        type = sqlite3_column_type(m_statement->statement(), index);
    return type;
}

bool SQResultSet::columnIndexIsNull(int index) const
{
    return columnType(index) == SQLITE_NULL;
}

// The pointer belongs to SQLite and is valid only until the next step, the close or a conversion
// of the same column. Copy the text to keep it.
const char* SQResultSet::UTF8StringForColumnIndex(int index) const
{
    if (columnIndexIsNull(index))
        return nullptr;
    return reinterpret_cast<const char*>(sqlite3_column_text(m_statement->statement(), index));
}

QString SQResultSet::stringForColumnIndex(int index) const
{
    if (columnIndexIsNull(index))
        return QString();
    sqlite3_stmt* statement = m_statement->statement();
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
    if (!text)
        return QString();
    // The byte count is asked after the text, so it measures the UTF-8 form. Passing it keeps text
    // that contains a NUL character whole.
    return QString::fromUtf8(text, sqlite3_column_bytes(statement, index));
}

QDateTime SQResultSet::dateForColumnIndex(int index) const
{
    if (columnIndexIsNull(index))
        return QDateTime();
    // With a formatter set on the parent, the column is parsed as text. Otherwise it is a number
    // of seconds since 1970 in UTC, rounded to milliseconds: 1.5 becomes 1500 ms.
    if (m_parent && m_parent->hasDateFormatter())
        return m_parent->dateFromString(stringForColumnIndex(index));
    const double seconds = doubleForColumnIndex(index);
    if (!std::isfinite(seconds))
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0), Qt::UTC);
}

QByteArray SQResultSet::dataForColumnIndex(int index) const
{
    if (columnIndexIsNull(index))
        return QByteArray();
    sqlite3_stmt* statement = m_statement->statement();
    const void* bytes = sqlite3_column_blob(statement, index);
    const int length = sqlite3_column_bytes(statement, index);
    // SQLite gives a null pointer for a blob of length zero. The empty but non-null array keeps it
    // distinct from an SQL NULL, which returned a null array above.
    return bytes ? QByteArray(static_cast<const char*>(bytes), length) : QByteArray("");
}

// The array points into SQLite's memory instead of owning a copy. It must not be used after the
// next step or the close; dataForColumnIndex() is the one for data that has to last.
QByteArray SQResultSet::dataNoCopyForColumnIndex(int index) const
{
    if (columnIndexIsNull(index))
        return QByteArray();
    sqlite3_stmt* statement = m_statement->statement();
    const void* bytes = sqlite3_column_blob(statement, index);
    const int length = sqlite3_column_bytes(statement, index);
    return bytes ? QByteArray::fromRawData(static_cast<const char*>(bytes), length) : QByteArray("");
}

QVariant SQResultSet::objectForColumnIndex(int index) const
{
    switch (columnType(index)) {
    case SQLITE_BLOB:
        return dataForColumnIndex(index);
    case SQLITE_FLOAT:
        return doubleForColumnIndex(index);
    case SQLITE_INTEGER:
        return qlonglong(longForColumnIndex(index));
    case SQLITE_NULL:
        return QVariant();
    // Text is the one type left for this branch.
    default:
        return stringForColumnIndex(index);
    }
}

// Keys are the column names as SQLite gives them, unlike the lower-case keys of resultDict(). Of
// two columns with the same name, the later value stays.
QVariantMap SQResultSet::resultDictionary() const
{
    QVariantMap row;
    if (!m_statement || sqlite3_data_count(m_statement->statement()) == 0) {
        LGLogWarn("Warning: There seem to be no columns in this set.");
        return row;
    }
    for (int i = 0; i < columnCount(); ++i)
        row.insert(columnNameForIndex(i), objectForColumnIndex(i));
    return row;
}

QVariantMap SQResultSet::resultDict() const
{
    QVariantMap row;
    if (!m_statement || sqlite3_data_count(m_statement->statement()) == 0) {
        LGLogWarn("Warning: There seem to be no columns in this set.");
        return row;
    }
    // Goes through the name map, so columns whose names differ only in case share one entry, the
    // value of the last.
    const auto& map = columnNameToIndexMap();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        row.insert(it.key(), objectForColumnIndex(it.value()));
    return row;
}

} // namespace qy
