/*
 * Runs queries against SQLite databases and checks what the result sets give back for each row, at
 * the end of the rows and after it. A set comes from executeQuery, stands before its first row
 * until next() succeeds, and holds its statement until it is closed or runs out. The getter and
 * dictionary tests share one row with one column per storage class. The remaining tests follow the
 * statement behind a set: shared through the cache, kept apart while in use, or finalized along
 * with its set. Warnings and errors are looked up in m_log, which comes from the base fixture.
 */
#include "database/sq_database.h"
#include "database/sq_result_set.h"
#include "database/sq_statement.h"
#include "database_test_support.h"

#include <QTimeZone>

namespace qy
{
namespace
{

using test::DatabaseTest;

class SQResultSetTest : public DatabaseTest
{
protected:
    // Creates the one-row table. 8589934597 is 2^33 + 5, so a getter that keeps only the low 32
    // bits returns 5 and one that keeps all 64 returns the whole number. The last column has no
    // declared type and holds NULL.
    std::shared_ptr<SQDatabase> typedRowDatabase()
    {
        return makeDatabase("typed.db",
            { "create table t (i integer, r real, t text, b blob, n)",
                "insert into t values (8589934597, 2.5, '42abc', x'00ff', NULL)" });
    }
};

// Every getter on every SQLite storage class, by position and by name.
TEST_F(SQResultSetTest, ColumnGetters)
{
    // Each row lists what one column must give through the different getters. '42abc' reads as the
    // number 42 because SQLite converts the leading digits. The blob 00 FF becomes a NUL character
    // plus U+FFFD as a string, since FF is not valid UTF-8. A column that does not exist must look
    // just like a NULL one.
    const struct {
        const char* column;
        int intValue;
        qint64 longValue;
        double doubleValue;
        QString stringValue;
        QByteArray dataValue;
        bool isNull;
        int objectType;
    } cases[] = {
        { "i", 5, 8589934597LL, 8589934597.0, "8589934597", "8589934597", false, QMetaType::LongLong },
        { "r", 2, 2, 2.5, "2.5", "2.5", false, QMetaType::Double },
        { "t", 42, 42, 42.0, "42abc", "42abc", false, QMetaType::QString },
        { "b", 0, 0, 0.0, QString::fromLatin1("\0", 1) + QChar(0xFFFD), QByteArray("\x00\xFF", 2), false,
            QMetaType::QByteArray },
        { "n", 0, 0, 0.0, QString(), QByteArray(), true, QMetaType::UnknownType },
        { "no such column", 0, 0, 0.0, QString(), QByteArray(), true, QMetaType::UnknownType },
    };
    auto db = typedRowDatabase();
    auto set = db->executeQuery("select * from t");
    ASSERT_NE(set, nullptr);
    ASSERT_TRUE(set->next());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        // Upper-casing the name makes each lookup below depend on matching that ignores case.
        const QString name = QString::fromLatin1(c.column).toUpper();
        const int index = set->columnIndexForName(name);
        EXPECT_EQ(set->intForColumnIndex(index), c.intValue);
        EXPECT_EQ(set->intForColumn(name), c.intValue);
        EXPECT_EQ(set->longForColumn(name), c.longValue);
        // The unsigned getter is compared with the signed value cast to 64 bits, so it shares the
        // longValue column of the table.
        EXPECT_EQ(set->unsignedLongLongIntForColumn(name), quint64(c.longValue));
        // A boolean is true when the integer reading is not zero: 2.5 reads as 2 and is true, the
        // blob reads as 0 and is false.
        EXPECT_EQ(set->boolForColumn(name), c.intValue != 0);
        EXPECT_DOUBLE_EQ(set->doubleForColumn(name), c.doubleValue);
        EXPECT_EQ(set->stringForColumn(name), c.stringValue);
        EXPECT_EQ(set->stringForColumn(name).isNull(), c.isNull);
        EXPECT_EQ(set->dataForColumn(name), c.dataValue);
        // The no-copy bytes are compared at once, while the set still stands on the row they come
        // from.
        EXPECT_EQ(set->dataNoCopyForColumn(name), c.dataValue);
        EXPECT_EQ(set->dataForColumn(name).isNull(), c.isNull);
        EXPECT_EQ(set->columnIsNull(name), c.isNull);
        EXPECT_EQ(set->UTF8StringForColumnName(name) == nullptr, c.isNull);
        const QVariant object = set->objectForColumnName(name);
        EXPECT_EQ(object.metaType().id(), c.objectType);
        // A date is null just when the column is NULL; text and blob columns still give a date
        // that is not null.
        EXPECT_EQ(set->dateForColumn(name).isNull(), c.isNull);
    }
    EXPECT_EQ((*set)[0].toLongLong(), 8589934597LL);
    EXPECT_EQ((*set)["T"].toString(), QString("42abc"));
    EXPECT_EQ(set->intForColumnIndex(99), 0) << "a position outside the row reads as NULL";
    EXPECT_EQ(set->columnCount(), 5);
    EXPECT_EQ(set->columnNameForIndex(3), QString("b"));
    // Dates are stored as seconds since 1970 in UTC with a fraction, so 2.5 becomes 2500
    // milliseconds.
    EXPECT_EQ(set->dateForColumn("r"), QDateTime::fromMSecsSinceEpoch(2500, QTimeZone::utc()));
    // The table has one row, so the second step reaches the end, which must not count as an error.
    EXPECT_FALSE(set->next());
    EXPECT_FALSE(set->hadError());
}

// An empty table reaches the end on the first next(). That step alone must close the set and take
// it off the database's list of open sets, without a call to close().
TEST_F(SQResultSetTest, EndOfRowsClosesTheSet)
{
    auto db = makeDatabase("empty.db", { "create table t (a)" });
    auto set = db->executeQuery("select a from t");
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(db->hasOpenResultSets());
    EXPECT_FALSE(set->hasAnotherRow());
    EXPECT_FALSE(set->next());
    EXPECT_TRUE(set->isClosed());
    EXPECT_FALSE(set->hadError());
    EXPECT_FALSE(db->hasOpenResultSets());
    // The set is closed already; closing it again must do no harm.
    set->close();

    // Stepping past the end is the caller's misuse: reported, never stepped.
    EXPECT_FALSE(set->next());
    EXPECT_EQ(set->lastErrorCode(), SQLITE_MISUSE);
    EXPECT_TRUE(m_log.contains("Error calling sqlite3_step (21: "));
}

// Both names fold to "name". Column 1 takes the entry from column 0, so the lookup gives index 1
// and the value 2. A name that is not found gives -1 and a warning that quotes it in lower case.
TEST_F(SQResultSetTest, RepeatedColumnNamesResolveToTheLastOne)
{
    auto db = SQDatabase::databaseWithPath(QString());
    ASSERT_TRUE(db->open());
    auto set = db->executeQuery("select 1 as Name, 2 as NAME");
    ASSERT_NE(set, nullptr);
    ASSERT_TRUE(set->next());
    EXPECT_EQ(set->columnIndexForName("name"), 1);
    EXPECT_EQ(set->intForColumn("name"), 2);
    EXPECT_EQ(set->columnIndexForName("Missing"), -1);
    EXPECT_TRUE(m_log.contains("Warning: I could not find the column named 'missing'."));
}

TEST_F(SQResultSetTest, RowDictionaries)
{
    auto db = typedRowDatabase();
    auto set = db->executeQuery("select i as Big, t from t");
    ASSERT_NE(set, nullptr);
    // Before the first next() there is no row to read, so the dictionary is empty and a warning is
    // logged.
    EXPECT_TRUE(set->resultDictionary().isEmpty()) << "no current row yet";
    EXPECT_TRUE(m_log.contains("Warning: There seem to be no columns in this set."));
    ASSERT_TRUE(set->next());
    EXPECT_TRUE(set->hasAnotherRow());
    const QVariantMap row = set->resultDictionary();
    EXPECT_EQ(row.value("Big").toLongLong(), 8589934597LL);
    EXPECT_EQ(row.value("t").toString(), QString("42abc"));
    // resultDictionary() keeps the spelling "Big" as the key, while resultDict() is asked for it
    // in lower case.
    EXPECT_EQ(set->resultDict().value("big").toLongLong(), 8589934597LL);
}

// With caching on, a statement is reused once its set is done with it, reset
// to its start and bound afresh; one still stepping is never shared.
TEST_F(SQResultSetTest, CachedStatementsAreReusedAndReset)
{
    auto db = makeDatabase("cache.db", { "create table t (a)", "insert into t values (1), (2), (3)" });
    db->setShouldCacheStatements(true);
    const QString sql = "select a from t where a >= ? order by a";

    auto first = db->executeQuery(sql, { 1 });
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->next());
    const SQStatement* statement = first->statement();
    EXPECT_TRUE(statement->inUse());

    auto second = db->executeQuery(sql, { 2 });
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->statement(), statement) << "a statement in use is not shared";
    ASSERT_TRUE(second->next());
    EXPECT_EQ(second->intForColumnIndex(0), 2);
    // The cache holds two statements for the same text, because the first was busy when the second
    // was needed.
    EXPECT_EQ(db->cachedStatementCount(), 2);

    first->close();
    EXPECT_FALSE(statement->inUse());
    auto third = db->executeQuery(sql, { 3 });
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->statement(), statement);
    // The count covers the runs for first and third; second has a statement of its own.
    EXPECT_EQ(statement->useCount(), 2);
    ASSERT_TRUE(third->next()) << "the reused statement starts again with the new binding";
    EXPECT_EQ(third->intForColumnIndex(0), 3);
    // Running out of rows releases the statement, so it is free again without a call to close().
    EXPECT_FALSE(third->next());
    EXPECT_EQ(statement->query(), sql);

    // A refused call leaves the cached statement free for the next one.
    EXPECT_EQ(db->executeQuery(sql, QVariantList()), nullptr);
    auto fourth = db->executeQuery(sql, { 1 });
    ASSERT_NE(fourth, nullptr);
    EXPECT_EQ(fourth->statement(), statement);
    fourth->close();

    const QString insert = "insert into t values (?)";
    EXPECT_TRUE(db->executeUpdate(insert, { 4 }));
    EXPECT_TRUE(db->executeUpdate(insert, { 5 }));
    // The two inserts share one cached statement, which joins the two for the select and makes
    // three.
    EXPECT_EQ(db->cachedStatementCount(), 3);
    EXPECT_EQ(db->intForQuery("select count(*) from t"), 5);

    // Dropping the cache while a set steps a cached statement ends that set cleanly.
    db->clearCachedStatements();
    EXPECT_EQ(db->cachedStatementCount(), 0);
    // second stood on the row with 2, so 3 and the new rows were still ahead. Without its
    // statement the set has no more rows, and its columns read as 0.
    EXPECT_FALSE(second->next());
    EXPECT_EQ(second->intForColumnIndex(0), 0);
}

TEST_F(SQResultSetTest, UncachedStatementsAreFinalizedWithTheirSet)
{
    auto db = makeDatabase("nocache.db", { "create table t (a)", "insert into t values (1)" });
    // Each set is left after one row without being closed, so its destruction at the end of the
    // pass has to finalize the statement.
    for (int i = 0; i < 3; ++i) {
        auto set = db->executeQuery("select a from t");
        ASSERT_NE(set, nullptr);
        ASSERT_TRUE(set->next());
    }
    EXPECT_EQ(db->cachedStatementCount(), 0);
    // Given a null statement, sqlite3_next_stmt returns the first one prepared on the connection,
    // so null here means that none is left.
    EXPECT_EQ(sqlite3_next_stmt(db->sqliteHandle(), nullptr), nullptr) << "no statement outlives its set";
}

} // namespace
} // namespace qy
