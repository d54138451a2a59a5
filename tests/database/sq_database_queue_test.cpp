/*
 * Tests that a queue runs work on its database handle one piece at a time, refuses work started
 * from inside its own work, reopens after a close, and ends transactions and save points when the
 * work returns. makeQueue runs the setup statements through inDatabase, so setup takes the same
 * path as the work under test. Results leave the callbacks through variables captured by
 * reference, because the return value of inDatabase tells whether the work ran and not what it
 * found. Where a lock is needed, a second handle on the same file holds it.
 */
#include "database/sq_database_queue.h"
#include "database/sq_result_set.h"
#include "database_test_support.h"

#include <atomic>
#include <thread>
#include <vector>

namespace qy
{
namespace
{

using test::DatabaseTest;

class SQDatabaseQueueTest : public DatabaseTest
{
protected:
    // Makes a queue on queue.db and runs the statements in order. A failing statement fails the
    // test but the queue is still returned; a queue that could not be made comes back null, so
    // callers assert on it before use.
    std::unique_ptr<SQDatabaseQueue> makeQueue(const QStringList& statements = {})
    {
        auto queue = SQDatabaseQueue::databaseQueueWithPath(pathFor("queue.db"));
        EXPECT_NE(queue, nullptr);
        if (queue)
            queue->inDatabase([&](SQDatabase& db) {
                for (const QString& sql : statements)
                    EXPECT_TRUE(db.executeUpdate(sql)) << sql.toStdString();
            });
        return queue;
    }
};

// Read-modify-write from many threads loses nothing when the queue runs one
// piece of work at a time.
TEST_F(SQDatabaseQueueTest, SerialisesWorkFromSeveralThreads)
{
    // No sync to disk per update: the test is about ordering, not durability.
    auto queue = makeQueue(
        { "pragma synchronous=off", "create table counter (n integer)", "insert into counter values (0)" });
    ASSERT_NE(queue, nullptr);
    constexpr int threadCount = 8;
    constexpr int incrementsPerThread = 100;
    // Counts the callbacks running at this moment. It is atomic because, if the queue did let work
    // overlap, several threads would change it at once.
    std::atomic<int> inside { 0 };
    std::atomic<bool> overlapped { false };
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < incrementsPerThread; ++i) {
                queue->inDatabase([&](SQDatabase& db) {
                    // fetch_add returns the value from before the addition, so anything but 0
                    // means another callback has entered and not yet left.
                    if (inside.fetch_add(1) != 0)
                        overlapped = true;
                    // Reading and writing are separate statements: two threads that both read 5
                    // would both write 6, and one increment would be lost.
                    const int n = db.intForQuery("select n from counter");
                    // Yielding between the read and the write gives other threads a chance to get
                    // in, so missing serialisation is more likely to show.
                    std::this_thread::yield();
                    db.executeUpdate("update counter set n = ?", { n + 1 });
                    inside.fetch_sub(1);
                });
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(overlapped);
    queue->inDatabase([](SQDatabase& db) {
        // Eight threads with 100 increments each must give 800.
        EXPECT_EQ(db.intForQuery("select n from counter"), threadCount * incrementsPerThread);
    });
}

TEST_F(SQDatabaseQueueTest, CloseThenWorkReopens)
{
    auto queue = makeQueue({ "create table t (a)", "insert into t values (1)" });
    ASSERT_NE(queue, nullptr);
    queue->close();
    // count(*) cannot give -1, so work that did not run would not pass for a result.
    int count = -1;
    // The work runs on a reopened handle, and the row written before the close is still in the
    // file.
    EXPECT_TRUE(queue->inDatabase([&](SQDatabase& db) { count = db.intForQuery("select count(*) from t"); }));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(queue->path(), pathFor("queue.db"));
    EXPECT_EQ(queue->openFlags(), SQDatabase::OpenReadWriteCreate);

    std::unique_ptr<SQResultSet> kept;
    // Moving the result set out of the callback keeps it open when the work returns, which is what
    // sets off the warning.
    queue->inDatabase([&](SQDatabase& db) { kept = db.executeQuery("select a from t"); });
    const QString warning = "Warning: there is at least one open result set around after performing "
                            "[SQDatabaseQueue inDatabase:]";
    EXPECT_EQ(m_log.messages().count(warning), 1);
    // Once the set is destroyed, another piece of work must end without a second warning, so the
    // count stays at 1.
    kept.reset();
    queue->inDatabase([](SQDatabase&) {});
    EXPECT_EQ(m_log.messages().count(warning), 1);
}

TEST_F(SQDatabaseQueueTest, QueueOnAFileThatCannotOpenIsNotMade)
{
    // Opening read-only cannot create the file, so the factory answers null and leaves nothing on
    // disk.
    EXPECT_EQ(SQDatabaseQueue::databaseQueueWithPath(pathFor("missing.db"), SQLITE_OPEN_READONLY), nullptr);
    EXPECT_FALSE(QFile::exists(pathFor("missing.db")));
    EXPECT_TRUE(m_log.contains("Could not create database queue for path " + pathFor("missing.db")));
}

// Work that calls back into its own queue would wait for itself: refused.
TEST_F(SQDatabaseQueueTest, NestedWorkIsRefused)
{
    auto queue = makeQueue({ "create table t (a)" });
    ASSERT_NE(queue, nullptr);
    bool nestedRan = false;
    // Starts as true so that a refusal has to change it. Below, inTransaction is tried once
    // inDatabase has been refused, and the flag ends false only if both refuse.
    bool nestedAccepted = true;
    std::optional<SQError> savePointError;
    EXPECT_TRUE(queue->inDatabase([&](SQDatabase& db) {
        nestedAccepted = queue->inDatabase([&](SQDatabase&) { nestedRan = true; });
        nestedAccepted
            = nestedAccepted || queue->inTransaction([&](SQDatabase&, bool&) { nestedRan = true; });
        // An empty optional would mean success, so the refusal has to arrive as an error value.
        savePointError = queue->inSavePoint([&](SQDatabase&, bool&) { nestedRan = true; });
        // The outer work still uses db, so a close from inside it must not take the handle away;
        // the insert that follows proves this.
        queue->close();
        EXPECT_TRUE(db.executeUpdate("insert into t values (1)")) << "the handle stays open";
    }));
    EXPECT_FALSE(nestedAccepted);
    EXPECT_FALSE(nestedRan);
    EXPECT_TRUE(savePointError.has_value());
    EXPECT_TRUE(m_log.contains(
        "inDatabase: was called reentrantly on the same queue, which would lead to a deadlock"));
    // Work from outside is accepted again after the refusals, and it finds the one row of the
    // outer work.
    EXPECT_TRUE(
        queue->inDatabase([](SQDatabase& db) { EXPECT_EQ(db.intForQuery("select count(*) from t"), 1); }));
}

TEST_F(SQDatabaseQueueTest, TransactionsAndSavePoints)
{
    auto queue = makeQueue({ "create table t (a)" });
    ASSERT_NE(queue, nullptr);
    // Leaving the rollback flag untouched commits, so row 1 stays.
    EXPECT_TRUE(queue->inTransaction([](SQDatabase& db, bool&) {
        EXPECT_TRUE(db.inTransaction());
        db.executeUpdate("insert into t values (1)");
    }));
    EXPECT_TRUE(queue->inDeferredTransaction([](SQDatabase& db, bool& rollback) {
        db.executeUpdate("insert into t values (2)");
        rollback = true;
    }));
    EXPECT_FALSE(queue->inSavePoint([](SQDatabase& db, bool& rollback) {
        db.executeUpdate("insert into t values (3)");
        rollback = true;
    }));
    // The same save point call without the flag keeps its row 4.
    EXPECT_FALSE(
        queue->inSavePoint([](SQDatabase& db, bool&) { db.executeUpdate("insert into t values (4)"); }));
    QList<int> values;
    queue->inDatabase([&](SQDatabase& db) {
        auto set = db.executeQuery("select a from t order by a");
        // A failed query gives a null set; the loop is then skipped and the empty list fails the
        // comparison below instead of crashing.
        while (set && set->next())
            values << set->intForColumnIndex(0);
    });
    EXPECT_EQ(values, QList<int>({ 1, 4 }));
}

// When the transaction cannot begin, the work does not run: its writes would be
// committed one by one and a roll-back would undo nothing.
TEST_F(SQDatabaseQueueTest, WorkDoesNotRunWithoutItsTransaction)
{
    auto queue = makeQueue({ "create table t (a)" });
    ASSERT_NE(queue, nullptr);
    auto holder = SQDatabase::databaseWithPath(pathFor("queue.db"));
    ASSERT_TRUE(holder->open());
    // This separate connection now holds the lock, so the queue's own begin fails.
    ASSERT_TRUE(holder->beginTransaction());

    bool ran = false;
    // The work would set rollback, yet without a transaction its insert would already be
    // permanent; hence the check that it did not run at all.
    EXPECT_FALSE(queue->inTransaction([&](SQDatabase& db, bool& rollback) {
        ran = true;
        db.executeUpdate("insert into t values (1)");
        rollback = true;
    }));
    EXPECT_FALSE(ran);
    ASSERT_TRUE(holder->commit());
    EXPECT_EQ(holder->intForQuery("select count(*) from t"), 0);

    // A commit that fails (the reader holds a shared lock) is rolled back, so
    // the queue's handle is not left inside a transaction.
    auto reader = holder->executeQuery("select a from t");
    // A prepared statement that has not been stepped holds no lock, so this insert can still
    // commit. The reader takes its shared lock at next() below.
    ASSERT_TRUE(queue->inDatabase([](SQDatabase& db) { db.executeUpdate("insert into t values (1)"); }));
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->next());
    // A deferred begin takes no lock and the insert can proceed beside a reader; it is the commit
    // that needs the file to itself and fails.
    EXPECT_FALSE(queue->inDeferredTransaction(
        [](SQDatabase& db, bool&) { db.executeUpdate("insert into t values (2)"); }));
    reader->close();
    queue->inDatabase([](SQDatabase& db) {
        EXPECT_FALSE(db.inTransaction());
        // SQLite's own flag is non-zero outside a transaction, which confirms the wrapper's answer
        // independently.
        EXPECT_NE(sqlite3_get_autocommit(db.sqliteHandle()), 0);
        // Row 1 was committed before the reader started; row 2 went with the failed commit.
        EXPECT_EQ(db.intForQuery("select count(*) from t"), 1);
    });
}

} // namespace
} // namespace qy
