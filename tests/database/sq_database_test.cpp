/*
 * Tests the SQLite handle and its result sets on real databases: opening, closing, binding values,
 * format strings, transactions, locks and error reports. A handle from databaseWithPath starts
 * closed and has to be opened, while one from makeDatabase is used at once with its setup
 * statements run. Checks look at the return value and also at the SQLite error code or the log in
 * m_log, since a plain false or null does not tell why a call failed. Where a rival or a leftover
 * is needed, a test uses a second handle on the same file, or a raw SQLite statement or backup
 * made on the handle's connection.
 */
#include "database/sq_database.h"
#include "database/sq_result_set.h"
#include "database_test_support.h"

#include <QFile>
#include <QTimeZone>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace qy
{
namespace
{

using test::DatabaseTest;

class SQDatabaseTest : public DatabaseTest
{
};

TEST_F(SQDatabaseTest, NullPathIsInMemoryAndEmptyPathIsTemporary)
{
    // QString() and QString("") compare equal, so they can be told apart only by isNull. SQLite
    // gets ":memory:" for the first and an empty name, its form for a temporary database, for the
    // second.
    for (const QString& path : { QString(), QString("") }) {
        auto db = SQDatabase::databaseWithPath(path);
        ASSERT_TRUE(db->open());
        sqlite3* first = db->sqliteHandle();
        EXPECT_TRUE(db->open()) << "a second open answers at once";
        // The connection must be the same one: replacing it would silently swap an in-memory
        // database for an empty one.
        EXPECT_EQ(db->sqliteHandle(), first);
        EXPECT_TRUE(db->executeUpdate("create table t (a)"));
        EXPECT_TRUE(db->executeUpdate("insert into t values (1)"));
        EXPECT_EQ(db->intForQuery("select count(*) from t"), 1);
        EXPECT_TRUE(db->goodConnection());
    }
    // The path is worked out without opening the handle.
    EXPECT_EQ(SQDatabase::databaseWithPath(QString())->sqlitePath(), QByteArray(":memory:"));
    EXPECT_EQ(SQDatabase::databaseWithPath(QString(""))->sqlitePath(), QByteArray(""));
}

TEST_F(SQDatabaseTest, ReadOnlyOpenNeverCreatesOrWrites)
{
    const QString missing = pathFor("missing.fcpevent");
    auto db = SQDatabase::databaseWithPath(missing);
    // A read-only open lacks the create flag, so SQLite answers that it cannot open the file and
    // leaves no empty one behind.
    EXPECT_FALSE(db->openReadOnly());
    EXPECT_FALSE(db->isOpen());
    // Code and message must stay readable after the failed open, although the handle does not
    // count as open.
    EXPECT_EQ(db->lastErrorCode(), SQLITE_CANTOPEN);
    EXPECT_FALSE(db->lastErrorMessage().isEmpty());
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_FALSE(db->openReadOnly()) << "a failed open is tried again, not taken for open";
    // 14 is the number of SQLITE_CANTOPEN, the same code as checked above.
    EXPECT_TRUE(m_log.contains("error opening!: 14"));
    EXPECT_TRUE(m_log.contains("DB Path: " + missing));
    // A query on the handle that failed to open gives a null set and a log line rather than a
    // crash, so callers have to test the pointer.
    EXPECT_EQ(db->executeQuery("select 1"), nullptr);
    EXPECT_TRUE(m_log.contains("The SQDatabase " + missing + " is not open."));

    makeDatabase("events.db", { "create table t (a)", "insert into t values (7)" })->close();
    auto reader = SQDatabase::databaseWithPath(pathFor("events.db"));
    ASSERT_TRUE(reader->openReadOnly());
    EXPECT_EQ(reader->intForQuery("select a from t"), 7);
    SQError error;
    // Opening succeeded, so the refusal shows up when the write is run. The error goes to the out
    // parameter, and the count below proves that nothing was added.
    EXPECT_FALSE(reader->executeUpdate("insert into t values (8)", QVariantList(), &error));
    EXPECT_EQ(error.code, SQLITE_READONLY);
    EXPECT_EQ(reader->intForQuery("select count(*) from t"), 1);
}

TEST_F(SQDatabaseTest, ReadWriteOpenCreatesAMissingFile)
{
    auto db = SQDatabase::databaseWithPath(pathFor("new.db"));
    // open() without flags reads, writes and creates, in contrast to openReadOnly() on a missing
    // file.
    ASSERT_TRUE(db->open());
    EXPECT_TRUE(db->executeUpdate("create table t (a)"));
    EXPECT_TRUE(QFile::exists(pathFor("new.db")));
}

// Files that are not sound databases give an error, never rows taken for complete.
TEST_F(SQDatabaseTest, BadFilesGiveErrors)
{
    // 3000 rows of 200 characters come to about 600,000 bytes, so the file spans many pages and
    // can be damaged beyond its first one.
    constexpr int rowCount = 3000;
    {
        auto db = makeDatabase("good.db", { "create table t (id integer primary key, text)" });
        // One transaction around the inserts spares a separate commit, with its write to disk, for
        // each of the 3000 rows.
        ASSERT_TRUE(db->beginTransaction());
        for (int i = 0; i < rowCount; ++i)
            ASSERT_TRUE(
                db->executeUpdate("insert into t (text) values (?)", { QString(200, QChar('a' + i % 26)) }));
        ASSERT_TRUE(db->commit());
    }
    // The handle above is gone by now, so the file is complete and can be copied as bytes.
    const QByteArray good = [&] {
        QFile f(pathFor("good.db"));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }();
    // Guards the cases below: a small file would leave little to cut off or to overwrite.
    ASSERT_GT(good.size(), 100 * 1024);

    QByteArray corruptPages = good;
    // Overwrites the first 16 bytes of each 4096-byte block but starts at the second. With pages
    // of that size this wrecks the page headers and leaves the first page, with the file header
    // and the schema, intact.
    for (qsizetype offset = 4096; offset < corruptPages.size(); offset += 4096)
        corruptPages.replace(offset, 16, QByteArray(16, '\xEE'));
    // The damage lies at different depths. The text file and the zeroed first 100 bytes, where
    // SQLite keeps its file header, spoil the start of the file; the other two keep a good first
    // page and lose or damage what follows. A failure may therefore come from executeQuery or from
    // a later next().
    const struct {
        const char* name;
        QByteArray contents;
    } cases[] = {
        { "text file",
            QByteArray("This is not a database, just some text that is long enough.\n").repeated(200) },
        { "empty header", QByteArray(100, '\0') + good.mid(100) },
        { "truncated", good.left(good.size() / 3) },
        { "corrupt pages", corruptPages },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = pathFor(QString::fromLatin1(c.name) + ".db");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.contents);
        f.close();

        // Emptied for each case, so that the log check at the end cannot pass on messages of an
        // earlier file.
        m_log.clear();
        auto db = SQDatabase::databaseWithPath(path);
        ASSERT_TRUE(db->openReadOnly()) << "SQLite reads the file only when it is queried";
        int rows = 0;
        // Starts as true so that a null result set counts as a failure. If there is a set, its own
        // error state decides.
        bool failed = true;
        if (auto set = db->executeQuery("select id, text from t")) {
            while (set->next())
                ++rows;
            // next() returns false both at the end of the rows and on an error, so the loop ending
            // proves nothing; hadError() tells the two apart.
            failed = set->hadError();
        }
        EXPECT_TRUE(failed);
        EXPECT_TRUE(db->hadError());
        // Rows read before the damage may be delivered, but never the full 3000.
        EXPECT_LT(rows, rowCount);
        EXPECT_FALSE(db->lastErrorMessage().isEmpty());
        EXPECT_TRUE(m_log.contains("DB Path: " + path)) << m_log.messages().join('\n').toStdString();
    }
}

// A real read-only folder: a tmpfs mounted read-only (root only).
TEST_F(SQDatabaseTest, ReadOnlyFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a read-only tmpfs";
    const QString folder = pathFor("ro");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray mountPoint = QFile::encodeName(folder);
    // Mounted writable at first, because the database has to be created in it before the folder
    // turns read-only. A system may refuse the mount even to root, in which case the test is
    // skipped, not failed.
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Unmounts on each way out of the test, including a failed ASSERT, which returns early.
    // MNT_DETACH lets the unmount go ahead even if something in the folder is still in use.
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount { mountPoint };

    const QString existing = folder + "/events.db";
    {
        // The block closes this handle before the remount: Linux refuses to make a mount read-only
        // while a file on it is open for writing.
        auto db = SQDatabase::databaseWithPath(existing);
        ASSERT_TRUE(db->open());
        ASSERT_TRUE(db->executeUpdate("create table t (a)"));
        ASSERT_TRUE(db->executeUpdate("insert into t values (1)"));
    }
    // A remount changes the flags of an existing mount, so source and type are not needed and are
    // passed as null.
    ASSERT_EQ(::mount(nullptr, mountPoint.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);

    auto creator = SQDatabase::databaseWithPath(folder + "/new.db");
    // There is no file to fall back on here: it would have to be created, which the read-only
    // mount forbids.
    EXPECT_FALSE(creator->open());
    EXPECT_EQ(creator->lastErrorCode(), SQLITE_CANTOPEN);

    auto reader = SQDatabase::databaseWithPath(existing);
    ASSERT_TRUE(reader->openReadOnly());
    EXPECT_EQ(reader->intForQuery("select count(*) from t"), 1);

    // A read-write open of a file that cannot be written falls back to reading.
    auto writer = SQDatabase::databaseWithPath(existing);
    // Success from open() is therefore no proof that the file can be written; that shows at the
    // first update, as SQLITE_READONLY.
    ASSERT_TRUE(writer->open());
    SQError error;
    EXPECT_FALSE(writer->executeUpdate("insert into t values (2)", QVariantList(), &error));
    EXPECT_EQ(error.code, SQLITE_READONLY);
    EXPECT_EQ(writer->intForQuery("select count(*) from t"), 1);
}

TEST_F(SQDatabaseTest, ClosedHandleRefusesWork)
{
    auto db = SQDatabase::databaseWithPath(pathFor("closed.db"));
    // The handle was never opened. Queries give null, updates give false and the counters give 0,
    // so callers get harmless answers without a connection.
    EXPECT_EQ(db->executeQuery("select 1"), nullptr);
    EXPECT_FALSE(db->executeUpdate("create table t (a)"));
    EXPECT_EQ(db->lastInsertRowId(), 0);
    EXPECT_EQ(db->changes(), 0);
    EXPECT_FALSE(db->goodConnection());
    EXPECT_TRUE(m_log.contains("The SQDatabase " + pathFor("closed.db") + " is not open."));
    // Closing a handle that is not open counts as success.
    EXPECT_TRUE(db->close());
}

// Every kind of argument value, bound and read back through SQLite's own view.
TEST_F(SQDatabaseTest, BoundArgumentKinds)
{
    // The start of 2001 in UTC is 978307200 seconds after the start of 1970, the number expected
    // below. It shows that dates are bound as seconds since 1970, as a real.
    const QDateTime epoch2001(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    // Each case gives a value, the type SQLite should report and the literal that quote() should
    // print. A null string becomes NULL while an empty one stays text, yet an empty byte array
    // stays a blob. The largest unsigned 64-bit value turns into -1, because SQLite integers are
    // signed and the bits are kept. A plain QDate has no binding of its own and goes in as text.
    const struct {
        const char* name;
        QVariant value;
        const char* type;
        const char* quoted;
    } cases[] = {
        { "invalid", QVariant(), "null", "NULL" },
        { "nullptr", QVariant::fromValue(nullptr), "null", "NULL" },
        { "null string", QVariant(QString()), "null", "NULL" },
        { "empty string", QVariant(QString("")), "text", "''" },
        { "text", QVariant(QString::fromUtf8("h\xC3\xA9llo 'x'")), "text", "'h\xC3\xA9llo ''x'''" },
        { "empty blob", QVariant(QByteArray()), "blob", "X''" },
        { "blob", QVariant(QByteArray("\x00\x01\xFF", 3)), "blob", "X'0001FF'" },
        { "true", QVariant(true), "integer", "1" },
        { "false", QVariant(false), "integer", "0" },
        { "char", QVariant::fromValue('A'), "integer", "65" },
        { "short", QVariant::fromValue(short(-7)), "integer", "-7" },
        { "unsigned short", QVariant::fromValue(ushort(65535)), "integer", "65535" },
        { "int", QVariant(-5), "integer", "-5" },
        { "unsigned int above 2^31", QVariant(uint(3000000000u)), "integer", "3000000000" },
        { "long", QVariant::fromValue(long(1) << 40), "integer", "1099511627776" },
        { "long long", QVariant(qlonglong(-(qlonglong(1) << 50))), "integer", "-1125899906842624" },
        { "unsigned long long max", QVariant(qulonglong(~0ull)), "integer", "-1" },
        { "float", QVariant(1.5f), "real", "1.5" },
        { "double", QVariant(2.25), "real", "2.25" },
        { "date", QVariant(epoch2001), "real", "978307200.0" },
        { "invalid date", QVariant(QDateTime()), "null", "NULL" },
        { "other value as text", QVariant(QDate(2026, 12, 12)), "text", "'2026-12-12'" },
    };
    auto db = SQDatabase::databaseWithPath(QString());
    ASSERT_TRUE(db->open());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ?1 stands twice for the same parameter, so a single argument feeds both columns.
        auto set = db->executeQuery("select typeof(?1), quote(?1)", { c.value });
        ASSERT_NE(set, nullptr);
        ASSERT_TRUE(set->next());
        EXPECT_EQ(set->stringForColumnIndex(0), QString::fromLatin1(c.type));
        EXPECT_EQ(set->stringForColumnIndex(1), QString::fromUtf8(c.quoted));
    }
}

TEST_F(SQDatabaseTest, DatesThroughADateFormat)
{
    auto db = makeDatabase("dates.db", { "create table t (d)" });
    const QDateTime date(QDate(2020, 2, 29), QTime(13, 14, 15), QTimeZone::utc());
    // While a format is set, dates are stored as text in that form and parsed back with it.
    db->setDateFormat("yyyy-MM-dd HH:mm:ss");
    ASSERT_TRUE(db->executeUpdate("insert into t values (?)", { date }));
    EXPECT_EQ(db->stringForQuery("select d from t"), QString("2020-02-29 13:14:15"));
    // The text carries no time zone, so this holds only if writing and reading both take it as
    // UTC.
    EXPECT_EQ(db->dateForQuery("select d from t"), date);

    // A null format switches back to seconds stored as a number.
    db->setDateFormat(QString());
    // The queries below read the first row, so the row stored as text has to go first.
    ASSERT_TRUE(db->executeUpdate("delete from t"));
    ASSERT_TRUE(db->executeUpdate("insert into t values (?)", { date }));
    EXPECT_EQ(db->doubleForQuery("select d from t"), double(date.toSecsSinceEpoch()));
    EXPECT_EQ(db->dateForQuery("select d from t"), date);
}

// A statement runs only with exactly one value per parameter.
TEST_F(SQDatabaseTest, WrongArgumentCountsAreRefused)
{
    // Nothing may be inserted by the refused statements, which the count of 0 after the loop
    // confirms.
    auto db = makeDatabase("count.db", { "create table t (a, b)" });
    const struct {
        const char* sql;
        QVariantList arguments;
    } cases[] = {
        { "select ? || ?", { 1 } },
        { "select ?", {} },
        { "select ?", { 1, 2 } },
        { "select 1", { 1 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(db->executeQuery(c.sql, c.arguments), nullptr);
        // Turns the query into an insert with the same parameters: "select ?" becomes "insert into
        // t (a) values ( ?)". Both paths thus meet the same mismatch.
        EXPECT_FALSE(db->executeUpdate(
            QString(c.sql).replace("select", "insert into t (a) values (") + ")", c.arguments));
    }
    EXPECT_EQ(db->intForQuery("select count(*) from t"), 0);
    EXPECT_TRUE(m_log.contains("Error: the bind count is not correct for the # of variables (executeQuery)"));
    // The update path logs both counts; this text comes from the case with one parameter and no
    // value.
    EXPECT_TRUE(
        m_log.contains("Error: the bind count (0) is not correct for the # of variables in the query (1)"));

    // The keys are written without the colon that the names have in the SQL.
    QVariantMap named { { "a", 1 }, { "b", "x" } };
    EXPECT_TRUE(db->executeUpdate("insert into t values (:a, :b)", named));
    // Two entries for two parameters: counting alone would let this pass, so the values have to be
    // matched by name.
    EXPECT_EQ(db->executeQuery("select :a, :b", QVariantMap { { "a", 1 }, { "c", 2 } }), nullptr)
        << "an unknown name leaves :b unbound";
    named.insert("c", 3);
    // The columns are asked for in the order b, a, so the values must follow the names and not the
    // order of the map.
    auto set = db->executeQuery("select :b, :a", named);
    ASSERT_NE(set, nullptr) << "an unknown name beside a complete set is only logged";
    ASSERT_TRUE(set->next());
    EXPECT_EQ(set->stringForColumnIndex(0), QString("x"));
    EXPECT_EQ(set->intForColumnIndex(1), 1);
    EXPECT_TRUE(m_log.contains("Could not find index for c"));
}

TEST_F(SQDatabaseTest, FormatRewrite)
{
    // Each case holds a format with its arguments, then the expected SQL and the values to bind. A
    // specifier becomes a ? and fixes the type of its value: %hi gives a short, %g a float, %c
    // turns the int 'z' into the text "z". A null for %@ is written into the SQL as NULL and binds
    // nothing. %% gives one percent sign, while unknown or incomplete specifiers just lose theirs
    // and take no argument.
    const struct {
        const char* format;
        QVariantList arguments;
        const char* sql;
        QVariantList values;
    } cases[] = {
        { "SELECT Z_3CHILDCOLLECTIONS FROM Z_3CHILDCOLLECTIONS WHERE Z_3PARENTCOLLECTIONS = %ld",
            { QVariant::fromValue(17L) },
            "SELECT Z_3CHILDCOLLECTIONS FROM Z_3CHILDCOLLECTIONS WHERE Z_3PARENTCOLLECTIONS = ?",
            { QVariant::fromValue(17L) } },
        { "a = %@ and b = %@", { QVariant(), QString("x") }, "a = NULL and b = ?", { QString("x") } },
        { "%d %i %u %hi %hu %qi %qu %lu %lld %llu", { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }, "? ? ? ? ? ? ? ? ? ?",
            { 1, 2, 3u, QVariant::fromValue(short(4)), QVariant::fromValue(ushort(5)), qlonglong(6),
                qulonglong(7), QVariant::fromValue(8ul), qlonglong(9), qulonglong(10) } },
        { "%s %c %f %g", { "text", int('z'), 1.5, 2.5 }, "? ? ? ?",
            { QString("text"), QString("z"), 1.5, 2.5f } },
        { "100%% %x %h %l end%", {}, "100% x h l end", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        QString sql;
        QVariantList values;
        ASSERT_TRUE(SQDatabase::extractSQL(c.format, c.arguments, sql, values));
        EXPECT_EQ(sql, QString::fromLatin1(c.sql));
        // Stops the test on a mismatch, since the loop below indexes both lists with the same i.
        ASSERT_EQ(values.size(), c.values.size());
        for (qsizetype i = 0; i < values.size(); ++i) {
            EXPECT_EQ(values[i], c.values[i]) << i;
            // QVariant compares numbers by value across types, so an int 4 would equal a short 4;
            // the type needs its own check.
            EXPECT_EQ(values[i].metaType(), c.values[i].metaType()) << i;
        }
    }
    QString sql;
    QVariantList values;
    EXPECT_FALSE(SQDatabase::extractSQL("a = %d and b = %d", { 1 }, sql, values)) << "too few arguments";
    EXPECT_FALSE(SQDatabase::extractSQL("a = %d", { 1, 2 }, sql, values)) << "too many arguments";
    // The count fits here, but the text cannot be turned into the number that %d asks for.
    EXPECT_FALSE(SQDatabase::extractSQL("a = %d", { "not a number" }, sql, values));
    EXPECT_TRUE(m_log.contains("The arguments (1) do not match the format: a = %d"));

    auto db = makeDatabase("format.db", { "create table t (id integer, name text)" });
    EXPECT_TRUE(db->executeUpdateWithFormat("insert into t values (%ld, %@)", 17L, QString("seventeen")));
    EXPECT_TRUE(db->executeUpdateWithFormat("insert into t values (%d, %s)", 18, "eighteen"));
    auto set = db->executeQueryWithFormat("select name from t where id = %ld", 17L);
    ASSERT_NE(set, nullptr);
    ASSERT_TRUE(set->next());
    EXPECT_EQ(set->stringForColumnIndex(0), QString("seventeen"));
    // The format wants a value and none is passed; the answer is a null set, as for other refused
    // queries.
    EXPECT_EQ(db->executeQueryWithFormat("select name from t where id = %ld"), nullptr);
}

TEST_F(SQDatabaseTest, ExecuteUpdateOfARowReturningStatementFails)
{
    auto db = makeDatabase("row.db", { "create table t (a)", "insert into t values (1)" });
    // An update expects SQLite to finish in one step. A select delivers a row instead, code 100
    // (SQLITE_ROW), which is treated as a failure.
    EXPECT_FALSE(db->executeUpdate("select a from t"));
    EXPECT_TRUE(m_log.contains("Unknown error calling sqlite3_step (100: "));
    EXPECT_FALSE(db->executeUpdate("not sql at all"));
    EXPECT_TRUE(db->hadError());
    EXPECT_TRUE(db->executeUpdate("insert into t values (2)")) << "the handle stays usable";
}

// A statement run from inside another one on the same handle is refused.
TEST_F(SQDatabaseTest, ReentrantUseIsRefused)
{
    auto db = makeDatabase("reenter.db", { "create table t (a)" });
    bool innerRefused = false;
    // SQLite calls this function while the insert is being executed, so the handle is in use when
    // the inner query arrives. The refusal must not disturb the outer statement, whose result of 5
    // is still stored.
    ASSERT_TRUE(db->makeFunctionNamed("reenter", 0, [&](sqlite3_context* context, int, sqlite3_value**) {
        innerRefused = db->executeQuery("select 1") == nullptr;
        sqlite3_result_int(context, 5);
    }));
    EXPECT_TRUE(db->executeUpdate("insert into t values (reenter())"));
    EXPECT_TRUE(innerRefused);
    EXPECT_TRUE(m_log.contains("The SQDatabase " + pathFor("reenter.db") + " is currently in use."));
    EXPECT_EQ(db->intForQuery("select a from t"), 5);
}

TEST_F(SQDatabaseTest, CountersAndTransactions)
{
    auto db = makeDatabase("tx.db", { "create table t (id integer primary key, a)" });
    // One statement with three rows: changes() counts the rows, and the last id is 3 because ids
    // start at 1 in an empty table.
    ASSERT_TRUE(db->executeUpdate("insert into t (a) values (1), (2), (3)"));
    EXPECT_EQ(db->changes(), 3);
    EXPECT_EQ(db->lastInsertRowId(), 3);

    ASSERT_TRUE(db->beginTransaction());
    EXPECT_TRUE(db->inTransaction());
    ASSERT_TRUE(db->executeUpdate("delete from t"));
    ASSERT_TRUE(db->rollback());
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(db->intForQuery("select count(*) from t"), 3);

    ASSERT_TRUE(db->beginDeferredTransaction());
    // Removes one of the three rows and commits, which leaves the values 2 and 3.
    ASSERT_TRUE(db->executeUpdate("delete from t where a = 1"));
    ASSERT_TRUE(db->commit());
    EXPECT_EQ(db->intForQuery("select count(*) from t"), 2);

    // inSavePoint returns an optional error, so false means that all went well, even when the work
    // asked for a roll-back.
    EXPECT_FALSE(db->inSavePoint([&](bool& rollback) {
        db->executeUpdate("delete from t");
        rollback = true;
    }));
    EXPECT_EQ(db->intForQuery("select count(*) from t"), 2);
    // Without the flag the delete is kept, and only the row with the value 3 is left.
    EXPECT_FALSE(db->inSavePoint([&](bool&) { db->executeUpdate("delete from t where a = 2"); }));
    EXPECT_EQ(db->intForQuery("select count(*) from t"), 1);

    SQError error;
    // SQLite knows no save point of this name, and its error must reach the out parameter.
    EXPECT_FALSE(db->releaseSavePointWithName("never started", &error));
    EXPECT_EQ(error.code, SQLITE_ERROR);
    EXPECT_TRUE(db->startSavePointWithName("it's", &error)) << "quotes in names are escaped";
    // The name has to be escaped in the same way as at the start, or SQLite would not find the
    // save point.
    EXPECT_TRUE(db->releaseSavePointWithName("it's", &error));
}

// Without a busy timeout a locked database answers busy at once; with one the
// handle waits for the lock.
TEST_F(SQDatabaseTest, BusyHandling)
{
    auto holder = makeDatabase("busy.db", { "create table t (a)", "insert into t values (1)" });
    auto other = SQDatabase::databaseWithPath(pathFor("busy.db"));
    ASSERT_TRUE(other->open());
    ASSERT_TRUE(holder->beginTransaction()) << "an exclusive lock";

    // The lock can be noticed while the query is prepared, when SQLite reads the schema, or at the
    // first step. Both are right, so either a null set or a failing next() is accepted.
    auto set = other->executeQuery("select a from t");
    if (set) {
        EXPECT_FALSE(set->next());
        EXPECT_TRUE(set->hadError());
        EXPECT_EQ(set->lastErrorCode(), SQLITE_BUSY);
    } else {
        EXPECT_EQ(other->lastErrorCode(), SQLITE_BUSY);
    }
    SQError error;
    EXPECT_FALSE(other->executeUpdate("insert into t values (2)", QVariantList(), &error));
    EXPECT_EQ(error.code, SQLITE_BUSY);
    EXPECT_TRUE(m_log.contains("database is locked"));

    // The wait has to outlast the 100 milliseconds for which the other thread keeps the lock.
    other->setRetryTimeout(20);
    // holder is used by this thread alone until the join, so the two threads do not share a handle
    // at any moment.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        holder->commit();
    });
    EXPECT_TRUE(other->executeUpdate("insert into t values (3)"));
    release.join();
    // The rows are 1 and 3; the insert of 2 was refused as busy and is not made up for later.
    EXPECT_EQ(other->intForQuery("select count(*) from t"), 2);
}

TEST_F(SQDatabaseTest, CloseEndsResultSetsAndLeakedStatements)
{
    auto db = makeDatabase("close.db", { "create table t (a)", "insert into t values (1), (2)" });
    auto set = db->executeQuery("select a from t");
    ASSERT_NE(set, nullptr);
    ASSERT_TRUE(set->next());
    EXPECT_TRUE(db->hasOpenResultSets());

    // Prepared directly through SQLite, so the wrapper does not know this statement, and an open
    // statement would keep a plain sqlite3_close from succeeding. close() finalises it, so the
    // test must not do so again.
    sqlite3_stmt* leaked = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db->sqliteHandle(), "select a from t", -1, &leaked, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(leaked), SQLITE_ROW);

    EXPECT_TRUE(db->close());
    EXPECT_TRUE(m_log.contains("Closing leaked statement"));
    EXPECT_FALSE(db->isOpen());
    EXPECT_FALSE(db->hasOpenResultSets());
    // The caller still owns the result set, but its statement is gone. From here on it answers
    // false and 0 instead of touching the freed statement.
    EXPECT_TRUE(set->isClosed());
    EXPECT_FALSE(set->next());
    EXPECT_EQ(set->intForColumnIndex(0), 0);
    EXPECT_TRUE(db->close()) << "closing twice is harmless";

    // Both rows are back because they live in the file; the new connection just reads it again.
    ASSERT_TRUE(db->open()) << "the handle opens again after close";
    EXPECT_EQ(db->intForQuery("select count(*) from t"), 2);
}

// A connection that SQLite cannot close yet (a backup still reads it) is handed
// to SQLite to free when the backup ends, not forgotten with its file open.
TEST_F(SQDatabaseTest, CloseWhileABackupReadsTheDatabase)
{
    auto db = makeDatabase("source.db", { "create table t (a)", "insert into t values (1)" });
    auto copy = SQDatabase::databaseWithPath(pathFor("copy.db"));
    ASSERT_TRUE(copy->open());
    // The destination comes first in this call, so db is the source, the connection that the
    // backup keeps busy.
    sqlite3_backup* backup = sqlite3_backup_init(copy->sqliteHandle(), "main", db->sqliteHandle(), "main");
    ASSERT_NE(backup, nullptr);

    // The wrapper reports success and counts as closed although SQLite still keeps the connection
    // for the backup.
    EXPECT_TRUE(db->close());
    EXPECT_FALSE(db->isOpen());
    EXPECT_FALSE(m_log.contains("error closing!"));
    // Ending the backup releases its hold on the old connection, so the open below works with a
    // new one.
    sqlite3_backup_finish(backup);
    EXPECT_TRUE(db->open());
    EXPECT_EQ(db->intForQuery("select a from t"), 1);
}

TEST_F(SQDatabaseTest, ResultSetKeepsItsHandleAlive)
{
    // Declared outside the block so that it outlives db, the test's own pointer to the handle.
    // Reading on works only if the set itself keeps the handle alive.
    std::unique_ptr<SQResultSet> set;
    {
        auto db = makeDatabase("alive.db", { "create table t (a)", "insert into t values (41), (42)" });
        set = db->executeQuery("select a from t order by a");
    }
    ASSERT_NE(set, nullptr);
    ASSERT_TRUE(set->next());
    ASSERT_TRUE(set->next());
    EXPECT_EQ(set->intForColumnIndex(0), 42);
    // False together with no error marks the true end of the rows, not a connection lost along
    // with db.
    EXPECT_FALSE(set->next());
    EXPECT_FALSE(set->hadError());
}

} // namespace
} // namespace qy
