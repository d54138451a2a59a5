// Convenience queries of SQDatabase: single values, schema facts, header
// fields and a syntax check, all built on the public query operations.

#include "database/sq_database.h"
#include "database/sq_result_set.h"
#include "logging/log.h"

namespace qy
{

namespace
{

// SQLite folds only ASCII letters when it matches table and column names.
QString asciiLower(const QString& text)
{
    // The argument stays as it was: the loop changes this copy. 'A' (65) becomes 'a' (97), while a
    // letter such as U+00C4 keeps its case, as it does in SQLite's built-in lower().
    QString lowered = text;
    for (QChar& c : lowered)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    return lowered;
}

} // namespace

// Gives the set already standing on its first row, so callers can read column 0 at once. A failed
// query and a query without rows both come back as null, which the callers below turn into an
// empty or zero value. The statement stays in use until the caller drops the set.
std::unique_ptr<SQResultSet> SQDatabase::singleRow(const QString& sql, const QVariantList& arguments)
{
    auto set = executeQuery(sql, arguments);
    if (!set || !set->next())
        return nullptr;
    return set;
}

QString SQDatabase::stringForQuery(const QString& sql, const QVariantList& arguments)
{
    const auto set = singleRow(sql, arguments);
    return set ? set->stringForColumnIndex(0) : QString();
}

// The column is read as 32 bits: SQLite keeps the low half of a larger integer, so 4294967297
// reads as 1. Use longForQuery() for such values.
int SQDatabase::intForQuery(const QString& sql, const QVariantList& arguments)
{
    const auto set = singleRow(sql, arguments);
    return set ? set->intForColumnIndex(0) : 0;
}

qint64 SQDatabase::longForQuery(const QString& sql, const QVariantList& arguments)
{
    const auto set = singleRow(sql, arguments);
    return set ? set->longForColumnIndex(0) : 0;
}

bool SQDatabase::boolForQuery(const QString& sql, const QVariantList& arguments)
{
    const auto set = singleRow(sql, arguments);
    return set && set->boolForColumnIndex(0);
}

double SQDatabase::doubleForQuery(const QString& sql, const QVariantList& arguments)
{
    const auto set = singleRow(sql, arguments);
    return set ? set->doubleForColumnIndex(0) : 0.0;
}

// Uses the copying reader, because the set closes on return and bytes that still belonged to the
// statement would go with it.
QByteArray SQDatabase::dataForQuery(const QString& sql, const QVariantList& arguments)
{
    const auto set = singleRow(sql, arguments);
    return set ? set->dataForColumnIndex(0) : QByteArray();
}

QDateTime SQDatabase::dateForQuery(const QString& sql, const QVariantList& arguments)
{
    const auto set = singleRow(sql, arguments);
    return set ? set->dateForColumnIndex(0) : QDateTime();
}

// The name is bound as an argument, so quotes in it need no escaping. Both sides are folded in the
// same ASCII-only way. Just the presence of a row counts; a view or an index of that name does not
// match the type.
bool SQDatabase::tableExists(const QString& tableName)
{
    return singleRow(
               QStringLiteral("select [sql] from sqlite_master where [type] = 'table' and lower(name) = ?"),
               { asciiLower(tableName) })
        != nullptr;
}

// Covers the main and the temporary schema, without SQLite's internal "sqlite_" objects. Rows are
// grouped by owning table, and the descending type order puts a table's triggers first, then the
// table, then its indexes.
std::unique_ptr<SQResultSet> SQDatabase::getSchema()
{
    return executeQuery(QStringLiteral("SELECT type, name, tbl_name, rootpage, sql FROM (SELECT * FROM "
                                       "sqlite_master UNION ALL SELECT * FROM "
                                       "sqlite_temp_master) WHERE type != 'meta' AND name NOT LIKE "
                                       "'sqlite_%' ORDER BY tbl_name, type DESC, name"));
}

std::unique_ptr<SQResultSet> SQDatabase::getTableSchema(const QString& tableName)
{
    // The name is quoted so that any table name, quotes included, is read as a name.
    QString quoted = tableName;
    // The name goes into the SQL text itself, so a quote has to be doubled: it's becomes 'it''s'.
    // Left single, it would end the literal early.
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return executeQuery(QStringLiteral("pragma table_info('%1')").arg(quoted));
}

// Walks the table's column list, one row per column, and compares folded names. A table that does
// not exist yields no rows and so gives false. On an early return the set's destructor closes the
// half-read statement.
bool SQDatabase::columnExists(const QString& columnName, const QString& tableName)
{
    const QString column = asciiLower(columnName);
    auto set = getTableSchema(asciiLower(tableName));
    while (set && set->next()) {
        if (asciiLower(set->stringForColumn(QStringLiteral("name"))) == column)
            return true;
    }
    return false;
}

quint32 SQDatabase::headerField(const char* pragma)
{
    const auto set = singleRow(QString::fromLatin1(pragma), {});
    // Undoes the signed storage: a stored -1 comes back as 4294967295. A failed read gives 0, the
    // same as a field that was never set.
    return set ? quint32(set->longForColumnIndex(0)) : 0;
}

void SQDatabase::setHeaderField(const char* pragma, quint32 value)
{
    // SQLite stores the field as a signed 32-bit integer: values above 2^31 are
    // written as the negative number with the same bits.
    auto set = executeQuery(QString::fromLatin1(pragma).arg(qint32(value)));
    if (set)
        set->next();
}

quint32 SQDatabase::applicationID()
{
    return headerField("pragma application_id");
}

void SQDatabase::setApplicationID(quint32 applicationID)
{
    setHeaderField("pragma application_id=%1", applicationID);
}

quint32 SQDatabase::userVersion()
{
    return headerField("pragma user_version");
}

void SQDatabase::setUserVersion(quint32 version)
{
    setHeaderField("pragma user_version = %1", version);
}

QString SQDatabase::applicationIDString()
{
    const quint32 code = applicationID();
    QString text;
    // Takes the highest byte first: 0x41424344 gives "ABCD". An id of 0 gives four U+0000
    // characters, not an empty string.
    for (int shift = 24; shift >= 0; shift -= 8)
        text += QChar(char16_t((code >> shift) & 0xFF));
    return text;
}

bool SQDatabase::setApplicationIDString(const QString& code)
{
    if (code.size() != 4) {
        LGLogWarn("setApplicationIDString: string passed is not exactly 4 chars long. (was %ld)",
            long(code.size()));
        return false;
    }
    // Shifts the characters in from the left end: "ABCD" grows from 0x41 through 0x4142 and
    // 0x414243 to 0x41424344. A character above 0xFF would spill into its neighbour's byte, so it
    // is refused before anything is written.
    quint32 value = 0;
    for (const QChar c : code) {
        if (c.unicode() > 0xFF) {
            LGLogWarn("setApplicationIDString: %@ is not a four-character code", code);
            return false;
        }
        value = (value << 8) | c.unicode();
    }
    setApplicationID(value);
    return true;
}

bool SQDatabase::validateSQL(const QString& sql, SQError* error)
{
    if (!databaseExists())
        return false;
    sqlite3_stmt* statement = nullptr;
    // Compiles the text without running it. The temporary UTF-8 array lives until the call
    // returns, which is as long as SQLite needs it.
    const int rc = sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &statement, nullptr);
    // The error is copied before any further call on the connection can replace it. On success the
    // caller's object is left untouched.
    if (rc != SQLITE_OK && error)
        *error = SQError { lastErrorCode(), lastErrorMessage(), SQError::ValidationDomain };
    // After a failed compile the pointer is null, and finalizing null does nothing.
    sqlite3_finalize(statement);
    return rc == SQLITE_OK;
}

} // namespace qy
