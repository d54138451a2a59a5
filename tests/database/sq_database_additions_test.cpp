/*
 * Exercises the convenience calls of SQDatabase on small databases made by the DatabaseTest
 * fixture: single-value queries, schema questions, header fields, SQL validation and the crash
 * option. Most tests create tables through makeDatabase, call the handle and compare the value;
 * some also read the captured log. Failure is covered throughout: a bad query, an unknown name or
 * an unopened handle yields an empty value or false.
 */
#include "database/sq_database.h"
#include "database/sq_result_set.h"
#include "database_test_support.h"

#include <QTimeZone>

namespace qy
{
namespace
{

using test::DatabaseTest;

class SQDatabaseAdditionsTest : public DatabaseTest
{
};

TEST_F(SQDatabaseAdditionsTest, SingleValueQueries)
{
    // The value 978307200 is the number of seconds from 1970 to 1 January 2001 UTC, the date
    // expected below.
    auto db = makeDatabase("values.db",
        { "create table t (i, r, s, b, d)", "insert into t values (7, 2.5, 'seven', x'0102', 978307200)",
            "insert into t values (8, 3.5, 'eight', x'03', 0)" });
    EXPECT_EQ(db->intForQuery("select i from t order by i"), 7) << "only the first row is read";
    EXPECT_EQ(db->intForQuery("select i from t where i > ?", { 100 }), 0);
    // 7 times 2 to the 32nd is 30064771072, too large for 32 bits, so a result cut to int would
    // show.
    EXPECT_EQ(db->longForQuery("select i * 4294967296 from t where i = ?", { 7 }), 7LL << 32);
    EXPECT_TRUE(db->boolForQuery("select i from t where s = ?", { "eight" }));
    EXPECT_FALSE(db->boolForQuery("select i from t where s = 'none'"));
    EXPECT_DOUBLE_EQ(db->doubleForQuery("select r from t where i = 8"), 3.5);
    EXPECT_EQ(db->stringForQuery("select s from t where i = 7"), QString("seven"));
    EXPECT_TRUE(db->stringForQuery("select s from t where i = 0").isNull());
    EXPECT_EQ(db->dataForQuery("select b from t where i = 7"), QByteArray("\x01\x02"));
    EXPECT_EQ(db->dateForQuery("select d from t where i = 7"),
        QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()));
    EXPECT_TRUE(db->dateForQuery("select d from t where i = 0").isNull());
    EXPECT_EQ(db->intForQuery("selct i from t"), 0) << "a failed query gives the empty value";
    // Also covers queries that stopped after the first row, matched nothing or failed to compile:
    // none may leave a result set open.
    EXPECT_FALSE(db->hasOpenResultSets());
}

TEST_F(SQDatabaseAdditionsTest, TableAndColumnExistence)
{
    auto db = makeDatabase("schema.db",
        { "create table MiXeD (Id integer, \"Ünïcode\" text)", "create table \"Été\" (a)",
            "create table \"it's\" (quoted)", "create index mixed_id on MiXeD (Id)" });
    // Names match whatever their ASCII case, and a quote inside a name is handled. mixed_id exists
    // in the schema but is an index, so it does not count as a table.
    const struct {
        const char* table;
        bool exists;
    } tables[] = {
        { "mixed", true },
        { "MIXED", true },
        { "MiXeD", true },
        { "\xC3\x89t\xC3\xA9", true },
        { "it's", true },
        { "missing", false },
        { "mixed_id", false },
        { "", false },
    };
    for (const auto& t : tables)
        EXPECT_EQ(db->tableExists(QString::fromUtf8(t.table)), t.exists) << t.table;

    // The literal with the accented letters is split before "code" because the c would otherwise
    // be read as another digit of the hex escape. The last row passes SQL as a table name; the
    // check after the loop shows that the table is still there.
    const struct {
        const char* column;
        const char* table;
        bool exists;
    } columns[] = {
        { "id", "mixed", true },
        { "ID", "MIXED", true },
        { "\xC3\x9Cn\xC3\xAF"
          "code",
            "MiXeD", true },
        { "quoted", "it's", true },
        { "missing", "mixed", false },
        { "a", "missing", false },
        { "a", "x'); drop table MiXeD; --", false },
    };
    for (const auto& c : columns)
        EXPECT_EQ(db->columnExists(QString::fromUtf8(c.column), QString::fromUtf8(c.table)), c.exists)
            << c.column << " in " << c.table;
    EXPECT_TRUE(db->tableExists("mixed")) << "a table name is never run as SQL";

    auto schema = db->getSchema();
    ASSERT_NE(schema, nullptr);
    QStringList rows;
    while (schema->next())
        rows << schema->stringForColumn("type") + ":" + schema->stringForColumn("name");
    // Not the order of creation: Été was made second but comes last. By byte value a capital M
    // sorts before a small i, and É after both, while the index follows the table it belongs to.
    EXPECT_EQ(rows,
        QStringList(
            { "table:MiXeD", "index:mixed_id", "table:it's", QString::fromUtf8("table:\xC3\x89t\xC3\xA9") }));
    // The loop above ends in the same way at the last row and on an error, so this tells the two
    // apart.
    EXPECT_FALSE(schema->hadError());
}

TEST_F(SQDatabaseAdditionsTest, HeaderFields)
{
    auto db = makeDatabase("header.db");
    EXPECT_EQ(db->applicationID(), 0u);
    // SQLite keeps this field as a signed 32-bit number. The values lie on both sides of the sign
    // bit, so 0x80000000 and above must come back unsigned.
    for (const quint32 id : { 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF0u }) {
        db->setApplicationID(id);
        EXPECT_EQ(db->applicationID(), id);
    }
    EXPECT_TRUE(db->setApplicationIDString("QYLB"));
    // One byte per character with the first on top: Q is 51, Y is 59, L is 4C and B is 42.
    EXPECT_EQ(db->applicationID(), 0x51594C42u);
    EXPECT_EQ(db->applicationIDString(), QString("QYLB"));

    // A code that is not four single-byte characters would be stored shifted or
    // cut: it is refused and the field keeps its value.
    for (const QString& bad : { QString("abc"), QString("abcde"), QString(""),
             QString::fromUtf8("ab\xE2\x82\xAC"
                               "d") })
        EXPECT_FALSE(db->setApplicationIDString(bad)) << bad.toStdString();
    EXPECT_EQ(db->applicationIDString(), QString("QYLB"));
    EXPECT_TRUE(m_log.contains("setApplicationIDString: string passed is not exactly 4 chars long. (was 3)"));

    db->setUserVersion(0x90000001u);
    EXPECT_EQ(db->userVersion(), 0x90000001u);
    db->close();
    // A fresh read-only open cannot rely on values remembered by the earlier connection.
    ASSERT_TRUE(db->openReadOnly());
    EXPECT_EQ(db->userVersion(), 0x90000001u) << "stored in the file";
    EXPECT_EQ(db->applicationID(), 0x51594C42u);
}

TEST_F(SQDatabaseAdditionsTest, ValidateSQL)
{
    auto db = makeDatabase("validate.db", { "create table t (a)" });
    // Filled beforehand so that the next check can tell an error left alone on success from one
    // that was reset.
    SQError error { 123, "untouched" };
    EXPECT_TRUE(db->validateSQL("select a from t", &error));
    EXPECT_EQ(error.code, 123);
    EXPECT_FALSE(db->validateSQL("selct a from t", &error));
    EXPECT_EQ(error.code, SQLITE_ERROR);
    EXPECT_TRUE(error.message.contains("syntax error")) << error.message.toStdString();
    EXPECT_EQ(error.domain, SQError::ValidationDomain);
    EXPECT_EQ(db->lastError().domain, SQError::DatabaseDomain);
    EXPECT_FALSE(db->validateSQL("select b from t"));
    EXPECT_EQ(db->intForQuery("select count(*) from t"), 0) << "nothing ran";
}

TEST_F(SQDatabaseAdditionsTest, ColumnQuestionsInEitherOrderAndTheOldBusyRetryCount)
{
    auto db = makeDatabase("columns.db", { "create table Clips (Name text)" });
    EXPECT_TRUE(db->columnExists("name", "clips"));
    EXPECT_TRUE(db->tableHasColumn("CLIPS", "NAME"));
    // tableHasColumn takes the table first and columnExists the column first. With the names
    // swapped it looks for a table called name and finds none.
    EXPECT_FALSE(db->tableHasColumn("name", "clips"));
    EXPECT_EQ(db->busyRetryTimeout(), -1);
    db->setBusyRetryTimeout(5);
    EXPECT_EQ(db->retryTimeout(), 0.0) << "the old count changes nothing";
    EXPECT_TRUE(m_log.contains("Database: setBusyRetryTimeout does nothing, please use setRetryTimeout:"));
}

TEST_F(SQDatabaseAdditionsTest, CrashOnErrorsEndsTheProcessOnAQueryThatDoesNotCompile)
{
    // In this style the child process runs the test again from its start rather than continuing
    // from a fork, which suits a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto db = makeDatabase("crash.db", { "create table t (a)" });
    EXPECT_FALSE(db->executeQuery("selct a from t")) << "off: an error, the process goes on";
    // The option is switched on inside the death statement, so it takes effect in the child and
    // the handle in the parent stays as it was.
    EXPECT_DEATH(
        {
            db->setCrashOnErrors(true);
            db->executeQuery("selct a from t");
        },
        "");
}

TEST_F(SQDatabaseAdditionsTest, ClosedHandleGivesEmptyValues)
{
    // The handle has a path but is never opened. Each call must give its empty answer, and not
    // even setting the version may create the file.
    auto db = SQDatabase::databaseWithPath(pathFor("closed.db"));
    EXPECT_FALSE(db->tableExists("t"));
    EXPECT_FALSE(db->columnExists("a", "t"));
    EXPECT_EQ(db->intForQuery("select 1"), 0);
    EXPECT_EQ(db->applicationID(), 0u);
    EXPECT_EQ(db->getSchema(), nullptr);
    EXPECT_FALSE(db->validateSQL("select 1"));
    db->setUserVersion(3);
    EXPECT_FALSE(QFile::exists(pathFor("closed.db")));
}

} // namespace
} // namespace qy
