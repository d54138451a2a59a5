/*
 * Wraps one SQLite connection. Queries and updates share the same path: enter() claims the handle,
 * prepare() finds or compiles the statement and bind() fills its parameters; a query then hands
 * the unstepped statement to a result set, while an update steps it here. The claim is a plain
 * flag, so every way out after enter() has to clear it. Statements can be kept in a cache keyed by
 * their SQL text, and open result sets are tracked so that close() can shut both before the
 * connection. Transactions and save points are ordinary updates run through the same path.
 */
#include "database/sq_database.h"

#include "database/sq_result_set.h"
#include "database/sq_statement.h"
#include "database/sq_transaction.h"
#include "logging/lg_log.h"
#include "logging/log.h"
#include "platform/path_bytes.h"

#include <QLocale>
#include <QTimeZone>

#include <atomic>
#include <cstdlib>
#include <cmath>

namespace qy
{

// One of the two argument sources of an execute operation.
struct SQDatabase::Arguments {
    // One pointer is set and the other stays null. They point at the caller's own containers, so
    // an Arguments must not outlive the execute call that made it.
    const QVariantList* list = nullptr;
    const QVariantMap* map = nullptr;
};

// runQuery() calls shared_from_this(), which throws on a handle that no shared_ptr owns, so
// handles have to be made here.
std::shared_ptr<SQDatabase> SQDatabase::databaseWithPath(const QString& path)
{
    return std::make_shared<SQDatabase>(Passkey {}, path);
}

SQDatabase::SQDatabase(Passkey, const QString& path)
    : m_databasePath(path)
{
}

SQDatabase::~SQDatabase()
{
    close();
}

QString SQDatabase::sqliteLibVersion()
{
    return QString::fromLatin1(sqlite3_libversion());
}

bool SQDatabase::isSQLiteThreadSafe()
{
    return sqlite3_threadsafe() != 0;
}

QByteArray SQDatabase::sqlitePath() const
{
    // A null QString is also empty, so the null test has to come first; the other way round, an
    // in-memory database would turn into a temporary one on disk.
    if (m_databasePath.isNull())
        return QByteArrayLiteral(":memory:");
    if (m_databasePath.isEmpty())
        return QByteArray("");
    return platform::pathBytes(m_databasePath);
}

bool SQDatabase::open()
{
    return openWithFlags(OpenReadWriteCreate);
}

bool SQDatabase::openReadOnly()
{
    return openWithFlags(SQLITE_OPEN_READONLY);
}

bool SQDatabase::openWithFlags(int flags)
{
    // The flags are not looked at when a connection exists: a handle opened read-only stays
    // read-only when open() is called on it and answers true.
    if (m_db)
        return true;
    const int rc = sqlite3_open_v2(sqlitePath().constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite hands back a connection even on failure; release it so that the
        // handle stays closed and a later open tries again.
        m_openErrorCode = rc;
        // SQLite gives no connection at all when it runs out of memory; the text then comes from
        // the code alone. The message must be copied before the connection is released.
        m_openErrorMessage
            = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        LGLogError("error opening!: %d", rc);
        LGLogError("DB Error: %d \"%@\"", rc, m_openErrorMessage);
        LGLogError("DB Path: %@", m_databasePath);
        return false;
    }
    m_openErrorCode = SQLITE_OK;
    m_openErrorMessage.clear();
    // A new connection has no busy handler, so a timeout of 0 needs no call. SQLite takes
    // milliseconds: 0.5 seconds become 500.
    if (m_busyTimeout > 0)
        sqlite3_busy_timeout(m_db, int(m_busyTimeout * 1000));
    return true;
}

bool SQDatabase::close()
{
    // Closing the result sets may drop the last outside reference to this handle.
    const auto keepAlive = weak_from_this().lock();
    clearCachedStatements();
    closeOpenResultSets();
    if (!m_db)
        return true;
    int rc = sqlite3_close(m_db);
    // sqlite3_close() refuses while statements are not finalized and leaves the connection usable,
    // so the leftovers can be finalized and the close tried once more.
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        bool finalized = false;
        // Asking for the first statement each time is deliberate: the one just finalized can't
        // serve as the starting point for the next.
        while (sqlite3_stmt* leaked = sqlite3_next_stmt(m_db, nullptr)) {
            LGLogWarn("Closing leaked statement");
            sqlite3_finalize(leaked);
            finalized = true;
        }
        rc = finalized ? sqlite3_close(m_db) : rc;
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            // Something else (a backup, a blob handle) still holds the connection:
            // let SQLite free it when that ends instead of leaking it.
            rc = sqlite3_close_v2(m_db);
        }
    }
    if (rc != SQLITE_OK)
        LGLogError("error closing!: %d", rc);
    m_db = nullptr;
    // SQLite rolls back a transaction that is open when its connection ends, so the flag must not
    // carry over to a later open.
    m_inTransaction = false;
    return true;
}

bool SQDatabase::goodConnection()
{
    if (!m_db)
        return false;
    // Opening doesn't read the file yet, so a file that is no database shows up only here, when
    // compiling the query makes SQLite load the schema. No row is needed. The answer is also false
    // while another operation holds the handle.
    auto set = executeQuery(QStringLiteral("select name from sqlite_master where type='table'"));
    return set != nullptr;
}

// Tells whether this handle is open, not whether the file exists on disk.
bool SQDatabase::databaseExists() const
{
    if (m_db)
        return true;
    LGLogError("The SQDatabase %@ is not open.", m_databasePath);
    return false;
}

// Claims the handle for one operation; on true the caller must clear m_isExecutingStatement on
// every way out, or all later operations are refused. The flag catches re-entry, such as an SQL
// function that calls back into this handle while runUpdate() is stepping. It is no lock between
// threads.
bool SQDatabase::enter()
{
    if (!databaseExists())
        return false;
    if (m_isExecutingStatement) {
        LGLogError("The SQDatabase %@ is currently in use.", m_databasePath);
        return false;
    }
    m_isExecutingStatement = true;
    return true;
}

void SQDatabase::setRetryTimeout(double seconds)
{
    m_busyTimeout = seconds;
    // SQLite removes the busy handler when given 0, so a locked database answers at once again.
    if (m_db)
        sqlite3_busy_timeout(m_db, seconds > 0 ? int(seconds * 1000) : 0);
}

QString SQDatabase::lastErrorMessage() const
{
    // A failed open leaves no connection to ask, so the code and message saved by openWithFlags()
    // stand in for it.
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : m_openErrorMessage;
}

int SQDatabase::lastErrorCode() const
{
    return m_db ? sqlite3_errcode(m_db) : m_openErrorCode;
}

bool SQDatabase::hadError() const
{
    const int code = lastErrorCode();
    // SQLITE_ROW (100) and SQLITE_DONE (101) report progress, not errors, so the range ends below
    // them; SQLITE_OK is 0.
    return code > 0 && code < 100;
}

SQError SQDatabase::lastError() const
{
    return SQError { lastErrorCode(), lastErrorMessage() };
}

qint64 SQDatabase::lastInsertRowId()
{
    // A closed or busy handle gives 0, the same as a connection that has not inserted a row yet.
    if (!enter())
        return 0;
    const qint64 id = sqlite3_last_insert_rowid(m_db);
    m_isExecutingStatement = false;
    return id;
}

int SQDatabase::changes()
{
    if (!enter())
        return 0;
    const int count = sqlite3_changes(m_db);
    m_isExecutingStatement = false;
    return count;
}

void SQDatabase::logPrepareError(const QString& sql) const
{
    if (m_logsErrors) {
        LGLogError("DB Error: %d \"%@\"", lastErrorCode(), lastErrorMessage());
        LGLogError("DB Query: %@", sql);
        LGLogError("DB Path: %@", m_databasePath);
    }
    // Applies even with error logging turned off. The log is flushed first because abort() ends
    // the process without the usual cleanup.
    if (m_crashOnErrors) {
        LGLog::flushLog();
        std::abort();
    }
}

int SQDatabase::busyRetryTimeout() const
{
    LGLogError("Database: busyRetryTimeout no longer works, please use retryTimeout");
    return -1;
}

void SQDatabase::setBusyRetryTimeout(int)
{
    LGLogError("Database: setBusyRetryTimeout does nothing, please use setRetryTimeout:");
}

// Takes a free cached statement for the text, or prepares a new one. Null
// (logged) when the text does not prepare.
sqlite3_stmt* SQDatabase::prepare(const QString& sql, std::shared_ptr<SQStatement>& cached)
{
    if (m_shouldCacheStatements) {
        cached = cachedStatementForQuery(sql);
        if (cached) {
            cached->reset();
            return cached->statement();
        }
    }
    sqlite3_stmt* statement = nullptr;
    const QByteArray text = sql.toUtf8();
    // Only the first statement of the text is compiled, and whatever follows it is ignored. The
    // error is logged before anything else can replace it on the connection.
    if (sqlite3_prepare_v2(m_db, text.constData(), -1, &statement, nullptr) != SQLITE_OK) {
        logPrepareError(sql);
        sqlite3_finalize(statement);
        return nullptr;
    }
    if (!statement) {
        // Text without a statement (empty or only a comment) prepares to nothing.
        if (m_logsErrors)
            LGLogError("DB Query has no statement: %@", sql);
    }
    return statement;
}

// Gives the number of values bound, or -1 when the argument list does not
// have exactly one value per parameter.
int SQDatabase::bind(sqlite3_stmt* statement, const Arguments& arguments)
{
    const int parameterCount = sqlite3_bind_parameter_count(statement);
    int bound = 0;
    if (arguments.map) {
        // Keys are given without the colon: "id" fills ":id". A key the statement doesn't use is
        // logged but not counted, so {id, extra} still passes for a statement with only ":id",
        // while a parameter without a key leaves the count short and the caller refuses to run.
        for (auto it = arguments.map->constBegin(); it != arguments.map->constEnd(); ++it) {
            const QByteArray name = ':' + it.key().toUtf8();
            const int position = sqlite3_bind_parameter_index(statement, name.constData());
            if (position > 0) {
                bindValue(it.value(), position, statement);
                ++bound;
            } else {
                LGLogError("Could not find index for %@", it.key());
            }
        }
        return bound;
    }
    if (arguments.list) {
        const QVariantList& values = *arguments.list;
        // Surplus values would be dropped without a word: treat them as the
        // caller's mistake they are.
        if (values.size() > parameterCount)
            return -1;
        // SQLite numbers parameters from 1, the list from 0. With too few values the loop ends
        // early, for instance 2 bound of 3, and the callers' comparison with the parameter count
        // rejects the statement.
        for (int position = 1; position <= parameterCount && position <= values.size(); ++position) {
            const QVariant& value = values.at(position - 1);
            if (m_traceExecution) {
                if (value.metaType().id() == QMetaType::QByteArray)
                    LGLogInfo("data: %ld bytes", long(value.toByteArray().size()));
                else
                    LGLogInfo("obj: %@", value);
            }
            bindValue(value, position, statement);
            ++bound;
        }
    }
    return bound;
}

void SQDatabase::bindValue(const QVariant& value, int position, sqlite3_stmt* statement)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        sqlite3_bind_null(statement, position);
        return;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // A zero-length blob needs a non-null pointer, or SQLite binds NULL.
        sqlite3_bind_blob(statement, position, bytes.isEmpty() ? "" : bytes.constData(), int(bytes.size()),
            SQLITE_TRANSIENT);
        return;
    }
    case QMetaType::QDateTime: {
        // Without a date format the value is stored as fractional seconds, so 1500 ms after the
        // epoch becomes 1.5.
        const QDateTime date = value.toDateTime();
        if (!date.isValid())
            sqlite3_bind_null(statement, position);
        else if (hasDateFormatter())
            sqlite3_bind_text(
                statement, position, stringFromDate(date).toUtf8().constData(), -1, SQLITE_TRANSIENT);
        else
            sqlite3_bind_double(statement, position, double(date.toMSecsSinceEpoch()) / 1000.0);
        return;
    }
    case QMetaType::Bool:
        sqlite3_bind_int(statement, position, value.toBool() ? 1 : 0);
        return;
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
        sqlite3_bind_int(statement, position, value.toInt());
        return;
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
        sqlite3_bind_int64(statement, position, value.toLongLong());
        return;
    case QMetaType::ULongLong:
        // SQLite integers are signed, so values above 2^63 - 1 wrap: 18446744073709551615 is
        // stored as -1 and has to be cast back by the reader.
        sqlite3_bind_int64(statement, position, sqlite3_int64(value.toULongLong()));
        return;
    case QMetaType::Float:
    case QMetaType::Double:
        sqlite3_bind_double(statement, position, value.toDouble());
        return;
    case QMetaType::QString:
        // Only a null string becomes NULL; an empty one goes on to the text binding below and is
        // stored as empty text.
        if (value.toString().isNull()) {
            sqlite3_bind_null(statement, position);
            return;
        }
        break;
    default:
        break;
    }
    // The UTF-8 bytes are a temporary that is gone after this line, so SQLITE_TRANSIENT is needed
    // to make SQLite take its own copy.
    sqlite3_bind_text(statement, position, value.toString().toUtf8().constData(), -1, SQLITE_TRANSIENT);
}

// A statement that will not run: a cached one is rewound and stays free in the
// cache, an uncached one is finalized.
void SQDatabase::discardStatement(sqlite3_stmt* statement, const std::shared_ptr<SQStatement>& cached)
{
    if (cached)
        cached->reset();
    else
        sqlite3_finalize(statement);
}

std::unique_ptr<SQResultSet> SQDatabase::executeQuery(const QString& sql, const QVariantList& arguments)
{
    return runQuery(sql, Arguments { &arguments, nullptr });
}

std::unique_ptr<SQResultSet> SQDatabase::executeQuery(const QString& sql, const QVariantMap& parameters)
{
    return runQuery(sql, Arguments { nullptr, &parameters });
}

bool SQDatabase::executeUpdate(const QString& sql, const QVariantList& arguments, SQError* error)
{
    return runUpdate(sql, Arguments { &arguments, nullptr }, error);
}

bool SQDatabase::executeUpdate(const QString& sql, const QVariantMap& parameters, SQError* error)
{
    return runUpdate(sql, Arguments { nullptr, &parameters }, error);
}

std::unique_ptr<SQResultSet> SQDatabase::runQuery(const QString& sql, const Arguments& arguments)
{
    if (!enter())
        return nullptr;
    if (m_traceExecution)
        LGLogInfo("%@ executeQuery: %@", m_databasePath, sql);
    std::shared_ptr<SQStatement> cached;
    sqlite3_stmt* statement = prepare(sql, cached);
    if (!statement) {
        m_isExecutingStatement = false;
        return nullptr;
    }
    // A mismatch has to be refused before the statement runs, because SQLite would treat an
    // unbound parameter as NULL without any error.
    const int bound = bind(statement, arguments);
    if (bound != sqlite3_bind_parameter_count(statement)) {
        LGLogError("Error: the bind count is not correct for the # of variables (executeQuery)");
        LGLogError("DB Query: %@", sql);
        discardStatement(statement, cached);
        m_isExecutingStatement = false;
        return nullptr;
    }
    // A freshly compiled statement is wrapped whether or not the cache is on, since the result set
    // takes an SQStatement. It enters the cache only when caching is on.
    if (!cached) {
        cached = std::make_shared<SQStatement>(statement);
        if (m_shouldCacheStatements)
            setCachedStatement(cached, sql);
    }
    auto set = std::make_unique<SQResultSet>(cached, shared_from_this(), sql);
    // The handle keeps a bare pointer while the caller owns the set, so the set must be taken out
    // through resultSetDidClose() before it is destroyed.
    m_openResultSets.insert(set.get());
    cached->incrementUseCount();
    m_isExecutingStatement = false;
    return set;
}

bool SQDatabase::runUpdate(const QString& sql, const Arguments& arguments, SQError* error)
{
    if (!enter())
        return false;
    if (m_traceExecution)
        LGLogInfo("%@ executeUpdate: %@", m_databasePath, sql);
    std::shared_ptr<SQStatement> cached;
    sqlite3_stmt* statement = prepare(sql, cached);
    if (!statement) {
        if (error)
            *error = lastError();
        m_isExecutingStatement = false;
        return false;
    }
    // A wrong count is reported as SQLITE_RANGE with a text of its own, because SQLite has seen no
    // error at this point and lastError() would not describe it.
    const int bound = bind(statement, arguments);
    const int parameterCount = sqlite3_bind_parameter_count(statement);
    if (bound != parameterCount) {
        LGLogError("Error: the bind count (%d) is not correct for the # of variables in the query (%d) (%@) "
                   "(executeUpdate)",
            bound, parameterCount, sql);
        discardStatement(statement, cached);
        if (error)
            *error = SQError { SQLITE_RANGE, QStringLiteral("Wrong number of arguments") };
        m_isExecutingStatement = false;
        return false;
    }
    // One step runs a statement that returns no rows to its end. One that yields a row stops at
    // SQLITE_ROW instead and is answered as a failure, so such statements belong in
    // executeQuery().
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE) {
        const char* message = sqlite3_errmsg(m_db);
        if (m_logsErrors) {
            if (rc == SQLITE_ERROR)
                LGLogError("Error calling sqlite3_step (%d: %s) SQLITE_ERROR", rc, message);
            else if (rc == SQLITE_MISUSE)
                LGLogError("Error calling sqlite3_step (%d: %s) SQLITE_MISUSE", rc, message);
            else
                LGLogError("Unknown error calling sqlite3_step (%d: %s) eu", rc, message);
            LGLogError("DB Query: %@", sql);
        }
        // The message belongs to the connection and later calls may overwrite it, so it is copied
        // before the statement is reset or finalized.
        if (error)
            *error = SQError { rc, QString::fromUtf8(message) };
    }
    // The statement is cached even when its step failed: the text did compile, and the reset below
    // makes it ready for another run.
    if (!cached && m_shouldCacheStatements) {
        cached = std::make_shared<SQStatement>(statement);
        setCachedStatement(cached, sql);
    }
    const int closeRc = cached ? sqlite3_reset(statement) : sqlite3_finalize(statement);
    if (cached)
        cached->incrementUseCount();
    // Reset and finalize repeat the error of a failed step, so a bad code is news only when the
    // step itself had succeeded.
    if (closeRc != SQLITE_OK && rc == SQLITE_DONE && m_logsErrors) {
        LGLogError("Unknown error finalizing or resetting statement (%d: %s)", closeRc, sqlite3_errmsg(m_db));
        LGLogError("DB Query: %@", sql);
    }
    m_isExecutingStatement = false;
    return rc == SQLITE_DONE || rc == SQLITE_OK;
}

// Copies the format byte by byte, putting a "?" for each directive and its converted argument into
// values: "id=%d and name=%@" with 5 and "a" gives "id=? and name=?" and the values 5, "a".
// Directives must stand outside SQL quotes, since '?' in quotes is plain text and the bind count
// would no longer match. "%%" gives a single percent sign, as needed for LIKE patterns. On failure
// sql is untouched, but values may already hold some entries.
bool SQDatabase::extractSQL(
    const char* format, const QVariantList& arguments, QString& sql, QVariantList& values)
{
    const QByteArray text(format ? format : "");
    QByteArray out;
    qsizetype next = 0;
    bool ok = true;
    // Running out of arguments clears ok, which ends the loop. The two number helpers below do the
    // same for an argument that doesn't convert, such as "abc" for %d.
    auto take = [&]() -> QVariant {
        if (next >= arguments.size()) {
            ok = false;
            return QVariant();
        }
        return arguments.at(next++);
    };
    auto takeInteger = [&]() -> qlonglong {
        bool converted = false;
        const qlonglong v = take().toLongLong(&converted);
        ok = ok && converted;
        return v;
    };
    auto takeReal = [&]() -> double {
        bool converted = false;
        const double v = take().toDouble(&converted);
        ok = ok && converted;
        return v;
    };
    auto bindOne = [&](const QVariant& value) {
        out += '?';
        values.append(value);
    };
    for (qsizetype i = 0; i < text.size() && ok; ++i) {
        const char c = text.at(i);
        if (c != '%') {
            out += c;
            continue;
        }
        if (++i >= text.size())
            break;
        const char d = text.at(i);
        const char e = i + 1 < text.size() ? text.at(i + 1) : '\0';
        const char f = i + 2 < text.size() ? text.at(i + 2) : '\0';
        switch (d) {
        case '@': {
            const QVariant value = take();
            // A null that is not a string is written into the SQL as the word NULL and takes no
            // parameter; a null string is bound, and bindValue() makes it NULL.
            if (value.isNull() && value.metaType().id() != QMetaType::QString)
                out += "NULL";
            else
                bindOne(value);
            break;
        }
        case 'c':
            // Only the low byte counts, read as Latin-1: 65 gives "A", and so does 321.
            bindOne(QString(QChar(char16_t(uchar(takeInteger())))));
            break;
        case 's':
            bindOne(take().toString());
            break;
        case 'd':
        case 'D':
        case 'i':
            bindOne(int(takeInteger()));
            break;
        case 'u':
        case 'U':
            bindOne(uint(takeInteger()));
            break;
        case 'f':
            bindOne(takeReal());
            break;
        case 'g':
            // Goes through single precision, so 0.1 is stored as about 0.100000001; %f keeps the
            // full double.
            bindOne(float(takeReal()));
            break;
        case 'h':
        case 'q':
            if (e == 'i') {
                // The cast keeps 16 bits, as the C directive would: 70000 becomes 4464. The extra
                // step of i skips the second letter of the directive.
                bindOne(d == 'h' ? QVariant::fromValue(short(takeInteger())) : QVariant(takeInteger()));
                ++i;
            } else if (e == 'u') {
                bindOne(d == 'h' ? QVariant::fromValue(ushort(takeInteger()))
                                 : QVariant(qulonglong(takeInteger())));
                ++i;
            } else {
                out += d;
            }
            break;
        case 'l':
            if (e == 'd' || e == 'u') {
                bindOne(e == 'd' ? QVariant::fromValue(long(takeInteger()))
                                 : QVariant::fromValue(ulong(takeInteger())));
                ++i;
            } else if (e == 'l' && (f == 'd' || f == 'u')) {
                bindOne(f == 'd' ? QVariant(takeInteger()) : QVariant(qulonglong(takeInteger())));
                i += 2;
            } else {
                out += d;
            }
            break;
        default:
            out += d;
            break;
        }
    }
    // Too few arguments have cleared ok; surplus ones show only here, as when "%d" gets two and
    // next stops at 1.
    if (!ok || next != arguments.size()) {
        LGLogError("The arguments (%ld) do not match the format: %s", long(arguments.size()), format);
        return false;
    }
    sql = QString::fromUtf8(out);
    return true;
}

bool SQDatabase::beginTransaction()
{
    // Exclusive takes the write lock at once, so a lock held elsewhere shows up here and not
    // halfway through the work. The deferred form takes no lock until its first read or write.
    const bool ok = executeUpdate(QStringLiteral("begin exclusive transaction"));
    if (ok)
        m_inTransaction = true;
    return ok;
}

bool SQDatabase::beginDeferredTransaction()
{
    const bool ok = executeUpdate(QStringLiteral("begin deferred transaction"));
    if (ok)
        m_inTransaction = true;
    return ok;
}

bool SQDatabase::commit()
{
    const bool ok = executeUpdate(QStringLiteral("commit transaction"));
    // A commit that fails because the database is busy leaves the transaction open, so the flag
    // stays on and the caller can commit again or roll back. The flag follows these methods only;
    // a "begin" passed as SQL text doesn't set it.
    if (ok)
        m_inTransaction = false;
    return ok;
}

bool SQDatabase::rollback()
{
    const bool ok = executeUpdate(QStringLiteral("rollback transaction"));
    if (ok)
        m_inTransaction = false;
    return ok;
}

// Doubles single quotes so that a name can't end its literal early: it's becomes it''s. Names
// can't be bound as parameters, which is why they are put into the text.
static QString quotedName(const QString& name)
{
    QString quoted = name;
    return quoted.replace(QLatin1Char('\''), QLatin1String("''"));
}

bool SQDatabase::startSavePointWithName(const QString& name, SQError* error)
{
    const bool ok = executeUpdate(QStringLiteral("savepoint '%1';").arg(quotedName(name)));
    if (!ok && error)
        *error = lastError();
    return ok;
}

bool SQDatabase::releaseSavePointWithName(const QString& name, SQError* error)
{
    const bool ok = executeUpdate(QStringLiteral("release savepoint '%1';").arg(quotedName(name)));
    if (!ok && error)
        *error = lastError();
    return ok;
}

// Undoes the changes made since the save point but leaves the save point itself in place; it still
// has to be released.
bool SQDatabase::rollbackToSavePointWithName(const QString& name, SQError* error)
{
    const bool ok
        = executeUpdate(QStringLiteral("rollback transaction to savepoint '%1';").arg(quotedName(name)));
    if (!ok && error)
        *error = lastError();
    return ok;
}

std::optional<SQError> SQDatabase::inSavePoint(const std::function<void(bool& rollback)>& block)
{
    // The counter is shared by all handles, which may run on different threads, hence the atomic.
    // Each call gets a new number, so nested save points never share a name.
    static std::atomic<long> counter { 0 };
    return runInSavePoint(*this, QStringLiteral("dbSavePoint%1").arg(counter++),
        [&block](SQDatabase&, bool& rollback) { block(rollback); });
}

void SQDatabase::setShouldCacheStatements(bool on)
{
    m_shouldCacheStatements = on;
    // Drops the cache's references without closing the statements, unlike clearCachedStatements(),
    // which closes even those in use.
    if (!on)
        m_cachedStatements.clear();
}

void SQDatabase::clearCachedStatements()
{
    for (const auto& statements : std::as_const(m_cachedStatements))
        for (const auto& statement : statements)
            statement->close();
    m_cachedStatements.clear();
}

int SQDatabase::cachedStatementCount() const
{
    int count = 0;
    for (const auto& statements : m_cachedStatements)
        count += int(statements.size());
    return count;
}

// Matches the exact text, so "select 1" and "SELECT 1" are separate entries. A statement in use is
// passed over because a second run would rewind it under its current reader; closed ones are
// skipped too.
std::shared_ptr<SQStatement> SQDatabase::cachedStatementForQuery(const QString& sql) const
{
    const auto it = m_cachedStatements.constFind(sql);
    if (it == m_cachedStatements.constEnd())
        return nullptr;
    for (const auto& statement : it.value())
        if (!statement->inUse() && statement->statement())
            return statement;
    return nullptr;
}

void SQDatabase::setCachedStatement(const std::shared_ptr<SQStatement>& statement, const QString& sql)
{
    statement->setQuery(sql);
    // Appends and never replaces: when the cached statement for a text is in use, prepare()
    // compiles another, and both stay listed and counted.
    m_cachedStatements[sql].append(statement);
}

void SQDatabase::closeOpenResultSets()
{
    // Works on a copy, because a set that closes may erase itself from m_openResultSets through
    // resultSetDidClose() and upset the loop. Erasing it again below does no harm.
    const auto sets = m_openResultSets;
    for (SQResultSet* set : sets) {
        set->detachFromParent();
        set->close();
        m_openResultSets.erase(set);
    }
}

QDateTime SQDatabase::dateFromString(const QString& text) const
{
    if (!hasDateFormatter())
        return QDateTime();
    QDateTime date = QLocale::c().toDateTime(text, m_dateFormat);
    // Keeps the clock time and only declares it UTC: text reading 12:00 means 12:00 UTC in any
    // local time zone. This mirrors stringFromDate(), which converts to UTC before writing.
    date.setTimeZone(QTimeZone::utc());
    return date;
}

QString SQDatabase::stringFromDate(const QDateTime& date) const
{
    if (!hasDateFormatter())
        return QString();
    // The C locale keeps month and day names the same for every user, so that stored text can be
    // read back under another language setting.
    return QLocale::c().toString(date.toUTC(), m_dateFormat);
}

bool SQDatabase::makeFunctionNamed(const QString& name, int maximumArguments, SQFunction block)
{
    if (!databaseExists())
        return false;
    // SQLite takes a plain function pointer, so the block lives on the heap and reaches the call
    // through the user data. Despite its name, maximumArguments is an exact count to SQLite: 2
    // registers the function for calls with two arguments, -1 for any number.
    auto* function = new SQFunction(std::move(block));
    auto call = [](sqlite3_context* context, int argc, sqlite3_value** argv) {
        (*static_cast<SQFunction*>(sqlite3_user_data(context)))(context, argc, argv);
    };
    auto destroy = [](void* data) { delete static_cast<SQFunction*>(data); };
    // SQLite owns the block from here and destroys it with the connection (or on failure).
    const int rc = sqlite3_create_function_v2(m_db, name.toUtf8().constData(), maximumArguments, SQLITE_UTF8,
        function, call, nullptr, nullptr, destroy);
    if (rc != SQLITE_OK) {
        LGLogError("Could not create the SQL function %@: %@", name, lastErrorMessage());
        return false;
    }
    return true;
}

} // namespace qy
