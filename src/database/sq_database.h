#pragma once

#include "database/sq_error.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>

namespace qy
{

class SQResultSet;
class SQStatement;

// One connection to one SQLite database file.
//
// A handle is made with databaseWithPath() and is always owned by a shared_ptr:
// every result set it hands out keeps it alive. It has no lock: use one handle
// from one thread at a time (SQDatabaseQueue and SQDatabasePool share handles
// between threads).
//
// Files written by other applications are opened with openReadOnly(): it never
// creates a missing file and never writes beside the database.
//
// Argument values are QVariants. They bind as: an invalid QVariant, a null
// pointer or a null QString as NULL; QByteArray as a blob (an empty one as a
// zero-length blob); QDateTime as seconds since 1970 (or as text in the date
// format when one is set; an invalid date as NULL); bool as 0 or 1; char,
// short and int types as a 32-bit integer; unsigned int, long and long long
// types as a 64-bit integer (an unsigned int above 2^31 stays positive); float
// and double as a real; anything else as its text.
class SQDatabase : public std::enable_shared_from_this<SQDatabase>
{
    struct Passkey {
    };

public:
    // Open flags of the read-write-create mode (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).
    static constexpr int OpenReadWriteCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

    // A handle for the path, not yet open. A null path is an in-memory database,
    // an empty path SQLite's temporary on-disk database.
    static std::shared_ptr<SQDatabase> databaseWithPath(const QString& path);
    SQDatabase(Passkey, const QString& path);
    ~SQDatabase();
    SQDatabase(const SQDatabase&) = delete;
    SQDatabase& operator=(const SQDatabase&) = delete;

    static QString sqliteLibVersion();
    static bool isSQLiteThreadSafe();

    const QString& databasePath() const { return m_databasePath; }
    sqlite3* sqliteHandle() const { return m_db; }
    QByteArray sqlitePath() const;

    // Opening. A handle that is already open answers true at once; a failed
    // open leaves the handle closed, with the failure in lastErrorCode().
    bool open();
    bool openReadOnly();
    bool openWithFlags(int flags);
    // Closes result sets, cached statements and the connection. Always true.
    bool close();
    bool isOpen() const { return m_db != nullptr; }
    bool goodConnection();

    // Busy handling: with a timeout of 0 (the default) a database locked by
    // another connection answers SQLITE_BUSY at once. setRetryTimeout applies
    // to the open connection at once, setBusyTimeout at the next open.
    void setRetryTimeout(double seconds);
    double retryTimeout() const { return m_busyTimeout; }
    void setBusyTimeout(double seconds) { m_busyTimeout = seconds; }
    double busyTimeout() const { return m_busyTimeout; }

    // The busy-retry count of old: gone, replaced by the retry timeout. Both
    // log that and change nothing; the getter answers -1.
    int busyRetryTimeout() const;
    void setBusyRetryTimeout(int count);

    bool logsErrors() const { return m_logsErrors; }
    void setLogsErrors(bool on) { m_logsErrors = on; }
    // When on, a statement that does not compile ends the process (after the
    // error lines): for tools that must never go on with a broken query.
    bool crashOnErrors() const { return m_crashOnErrors; }
    void setCrashOnErrors(bool on) { m_crashOnErrors = on; }
    // A mark for whoever lends handles out (a pool); nothing here reads it.
    bool checkedOut() const { return m_checkedOut; }
    void setCheckedOut(bool on) { m_checkedOut = on; }
    bool traceExecution() const { return m_traceExecution; }
    void setTraceExecution(bool on) { m_traceExecution = on; }

    // Errors of the connection (or of the last failed open).
    QString lastErrorMessage() const;
    int lastErrorCode() const;
    bool hadError() const;
    SQError lastError() const;
    qint64 lastInsertRowId();
    int changes();

    // Queries: null on failure (logged). The statement is not stepped: the
    // first row comes with the set's next().
    std::unique_ptr<SQResultSet> executeQuery(const QString& sql, const QVariantList& arguments = {});
    std::unique_ptr<SQResultSet> executeQuery(const QString& sql, const QVariantMap& parameters);
    // Updates: true when the statement ran to its end.
    bool executeUpdate(const QString& sql, const QVariantList& arguments = {}, SQError* error = nullptr);
    bool executeUpdate(const QString& sql, const QVariantMap& parameters, SQError* error = nullptr);

    // printf-like forms: each directive becomes a "?" bound to the matching
    // argument ("%@" any value, "%d", "%ld", "%s", "%f"...). The number of
    // arguments must match the directives.
    template <typename... Args>
    std::unique_ptr<SQResultSet> executeQueryWithFormat(const char* format, const Args&... args)
    {
        QString sql;
        QVariantList values;
        if (!extractSQL(format, { formatArgument(args)... }, sql, values))
            return nullptr;
        return executeQuery(sql, values);
    }
    template <typename... Args> bool executeUpdateWithFormat(const char* format, const Args&... args)
    {
        QString sql;
        QVariantList values;
        return extractSQL(format, { formatArgument(args)... }, sql, values) && executeUpdate(sql, values);
    }
    // The format rewrite behind the two forms above; false (logged) when the
    // arguments do not match the directives.
    static bool extractSQL(
        const char* format, const QVariantList& arguments, QString& sql, QVariantList& values);

    // Transactions and save points.
    bool beginTransaction();
    bool beginDeferredTransaction();
    bool commit();
    bool rollback();
    bool inTransaction() const { return m_inTransaction; }
    bool startSavePointWithName(const QString& name, SQError* error = nullptr);
    bool releaseSavePointWithName(const QString& name, SQError* error = nullptr);
    bool rollbackToSavePointWithName(const QString& name, SQError* error = nullptr);
    // Runs the block inside a save point named "dbSavePoint<n>"; the block sets
    // its flag to roll back. Gives the last error, or nothing.
    std::optional<SQError> inSavePoint(const std::function<void(bool& rollback)>& block);

    // Statement cache (off by default).
    bool shouldCacheStatements() const { return m_shouldCacheStatements; }
    void setShouldCacheStatements(bool on);
    void clearCachedStatements();
    int cachedStatementCount() const;

    bool hasOpenResultSets() const { return !m_openResultSets.empty(); }
    void closeOpenResultSets();

    // Dates bound and read as text in this format (UTC, C locale) when set.
    void setDateFormat(const QString& format) { m_dateFormat = format; }
    bool hasDateFormatter() const { return !m_dateFormat.isEmpty(); }
    QDateTime dateFromString(const QString& text) const;
    QString stringFromDate(const QDateTime& date) const;

    // Registers a scalar SQL function; the block sets the result itself.
    using SQFunction = std::function<void(sqlite3_context* context, int argc, sqlite3_value** argv)>;
    bool makeFunctionNamed(const QString& name, int maximumArguments, SQFunction block);

    // Convenience queries: the first row's column 0, or the empty value.
    QString stringForQuery(const QString& sql, const QVariantList& arguments = {});
    int intForQuery(const QString& sql, const QVariantList& arguments = {});
    qint64 longForQuery(const QString& sql, const QVariantList& arguments = {});
    bool boolForQuery(const QString& sql, const QVariantList& arguments = {});
    double doubleForQuery(const QString& sql, const QVariantList& arguments = {});
    QByteArray dataForQuery(const QString& sql, const QVariantList& arguments = {});
    QDateTime dateForQuery(const QString& sql, const QVariantList& arguments = {});

    // Schema facts. Table and column names compare without regard to ASCII
    // case, as SQLite resolves them.
    bool tableExists(const QString& tableName);
    std::unique_ptr<SQResultSet> getSchema();
    std::unique_ptr<SQResultSet> getTableSchema(const QString& tableName);
    bool columnExists(const QString& columnName, const QString& tableName);
    // The same question, the table first.
    bool tableHasColumn(const QString& tableName, const QString& columnName)
    {
        return columnExists(columnName, tableName);
    }

    // Header fields.
    quint32 applicationID();
    void setApplicationID(quint32 applicationID);
    QString applicationIDString();
    // Refuses (logged, false) a code that is not exactly four Latin-1 characters.
    bool setApplicationIDString(const QString& code);
    quint32 userVersion();
    void setUserVersion(quint32 version);

    // Syntax check without running anything.
    bool validateSQL(const QString& sql, SQError* error = nullptr);

private:
    friend class SQResultSet;

    template <typename T> static QVariant formatArgument(const T& value)
    {
        if constexpr (std::is_same_v<T, std::nullptr_t>)
            return QVariant();
        else if constexpr (std::is_same_v<T, QVariant>)
            return value;
        else if constexpr (std::is_array_v<T> && std::is_convertible_v<T, const char*>)
            return QVariant(QString::fromUtf8(value));
        else if constexpr (std::is_convertible_v<T, const char*>)
            return value ? QVariant(QString::fromUtf8(value)) : QVariant();
        else
            return QVariant::fromValue(value);
    }

    struct Arguments;
    std::unique_ptr<SQResultSet> runQuery(const QString& sql, const Arguments& arguments);
    bool runUpdate(const QString& sql, const Arguments& arguments, SQError* error);
    bool databaseExists() const;
    bool enter();
    sqlite3_stmt* prepare(const QString& sql, std::shared_ptr<SQStatement>& cached);
    int bind(sqlite3_stmt* statement, const Arguments& arguments);
    void bindValue(const QVariant& value, int position, sqlite3_stmt* statement);
    void discardStatement(sqlite3_stmt* statement, const std::shared_ptr<SQStatement>& cached);
    std::shared_ptr<SQStatement> cachedStatementForQuery(const QString& sql) const;
    void setCachedStatement(const std::shared_ptr<SQStatement>& statement, const QString& sql);
    void resultSetDidClose(SQResultSet* set) { m_openResultSets.erase(set); }
    void logPrepareError(const QString& sql) const;
    quint32 headerField(const char* pragma);
    void setHeaderField(const char* pragma, quint32 value);
    std::unique_ptr<SQResultSet> singleRow(const QString& sql, const QVariantList& arguments);

    sqlite3* m_db = nullptr;
    const QString m_databasePath;
    bool m_logsErrors = true;
    bool m_crashOnErrors = false;
    bool m_checkedOut = false;
    bool m_traceExecution = false;
    bool m_shouldCacheStatements = false;
    bool m_isExecutingStatement = false;
    bool m_inTransaction = false;
    double m_busyTimeout = 0.0;
    int m_openErrorCode = SQLITE_OK;
    QString m_openErrorMessage;
    QHash<QString, QList<std::shared_ptr<SQStatement>>> m_cachedStatements;
    std::unordered_set<SQResultSet*> m_openResultSets;
    QString m_dateFormat;
};

} // namespace qy
