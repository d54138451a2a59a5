/*
 * Tests that a pool lends database handles up to a limit, takes them back, drops those that fail
 * to open or that the delegate refuses, and wraps work in transactions and save points. The tests
 * build their pools on files named through pathFor, then check return values, the checked-in and
 * checked-out counts, and the text captured in m_log. Work callbacks set flags and counters
 * captured by reference, which shows whether the work ran. The concurrency test prepares its table
 * through a separate handle first, since its workers insert at once.
 */
#include "database/sq_database_pool.h"
#include "database/sq_result_set.h"
#include "database_test_support.h"

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qy
{
namespace
{

using test::DatabaseTest;

class SQDatabasePoolTest : public DatabaseTest
{
};

TEST_F(SQDatabasePoolTest, LendsUpToItsLimitAndReusesLastInFirstOut)
{
    SQDatabasePool pool(pathFor("pool.db"));
    int added = 0;
    // The first delegate callback can veto a handle and is left empty here; the second counts the
    // handles that are new to the pool.
    pool.setDelegate({ {}, [&](SQDatabasePool&, SQDatabase&) { ++added; } });
    pool.setMaximumNumberOfDatabasesToCreate(2);

    auto first = pool.db();
    auto second = pool.db();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->isOpen());
    // With two of two handles out, a third request answers null instead of waiting for one to come
    // back.
    EXPECT_EQ(pool.db(), nullptr) << "the limit is reached";
    EXPECT_TRUE(m_log.contains("Maximum number of databases (2) has already been reached!"));
    EXPECT_EQ(pool.countOfCheckedOutDatabases(), 2);

    pool.pushDatabaseBackInPool(first);
    pool.pushDatabaseBackInPool(second);
    EXPECT_EQ(pool.countOfCheckedInDatabases(), 2);
    // first went back before second, so taking from the end yields second. That leaves first
    // checked in and second lent, which the next checks rely on.
    EXPECT_EQ(pool.db(), second) << "last in, first out";
    EXPECT_EQ(added, 2) << "a reused handle is not added again";
    // first is already in the pool. Were a second return accepted, the same handle could be lent
    // to two borrowers.
    EXPECT_THROW(pool.pushDatabaseBackInPool(first), std::logic_error);
    pool.pushDatabaseBackInPool(nullptr);
    EXPECT_EQ(pool.countOfOpenDatabases(), 2);

    // This takes first, so both handles are out when the pool lets go of everything.
    auto lent = pool.db();
    pool.releaseAllDatabases();
    EXPECT_EQ(pool.countOfOpenDatabases(), 0);
    EXPECT_TRUE(lent->isOpen()) << "a lent handle stays with its borrower";
    EXPECT_TRUE(lent->executeUpdate("create table t (a)"));
}

// A handle that cannot be lent is dropped, not kept as a dead entry that
// counts against the limit, and the work does not run without a handle.
TEST_F(SQDatabasePoolTest, HandlesThatCannotBeLentAreDropped)
{
    // Without the create flag SQLite cannot make the missing file, so opening fails on each
    // attempt.
    SQDatabasePool missing(pathFor("missing.db"), SQLITE_OPEN_READONLY);
    missing.setMaximumNumberOfDatabasesToCreate(1);
    bool ran = false;
    // Three tries against a limit of one: if a failed handle still counted, the second try would
    // log the limit message that is denied below.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(missing.inDatabase([&](SQDatabase&) { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(missing.inTransaction([&](SQDatabase&, bool&) { ran = true; }));
    // inSavePoint answers with an optional error, so a value here means failure, unlike the bool
    // of inTransaction.
    EXPECT_TRUE(missing.inSavePoint([&](SQDatabase&, bool&) { ran = true; }).has_value());
    EXPECT_FALSE(ran);
    EXPECT_EQ(missing.countOfOpenDatabases(), 0);
    EXPECT_TRUE(m_log.contains("Could not open up the database at path " + pathFor("missing.db")));
    EXPECT_FALSE(m_log.contains("Maximum number of databases"));

    SQDatabasePool refusing(pathFor("refused.db"));
    bool refuse = true;
    std::shared_ptr<SQDatabase> seen;
    refusing.setDelegate({ [&](SQDatabasePool&, SQDatabase& db) {
                              // Holding a shared pointer keeps the refused handle alive after the
                              // pool drops it, so its state can still be asked for.
                              seen = db.shared_from_this();
                              return !refuse;
                          },
        {} });
    EXPECT_EQ(refusing.db(), nullptr);
    EXPECT_FALSE(seen->isOpen()) << "a refused handle is closed";
    EXPECT_EQ(refusing.countOfOpenDatabases(), 0);
    refuse = false;
    EXPECT_NE(refusing.db(), nullptr);
}

// Many threads borrow handles at once: each handle serves one thread at a time
// and every piece of work lands.
TEST_F(SQDatabasePoolTest, LendsAndTakesBackUnderConcurrency)
{
    {
        auto db = makeDatabase("pool.db", { "create table t (thread, i)" });
        // WAL mode is stored in the database file, so the pool's later connections get it too, and
        // readers do not block the writer.
        ASSERT_EQ(db->stringForQuery("pragma journal_mode=wal"), QString("wal"));
    }
    SQDatabasePool pool(pathFor("pool.db"));
    pool.setDelegate({ [](SQDatabasePool&, SQDatabase& db) {
                          // WAL still admits one writer at a time. The retry time lets a handle
                          // wait out another thread's insert instead of failing as busy.
                          db.setRetryTimeout(30);
                          return true;
                      },
        {} });
    constexpr int threadCount = 8;
    constexpr int worksPerThread = 50;
    std::mutex usersMutex;
    std::map<SQDatabase*, int> users;
    std::atomic<bool> shared { false };
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // t is copied because the loop changes it while threads run; the rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < worksPerThread; ++i) {
                const bool ran = pool.inDatabase([&](SQDatabase& db) {
                    {
                        // The lock covers just the bookkeeping. Held during the database work, it
                        // would serialise the threads and hide any sharing of handles.
                        std::lock_guard lock(usersMutex);
                        if (users[&db]++ != 0)
                            shared = true;
                    }
                    if (!db.executeUpdate("insert into t values (?, ?)", { t, i }))
                        ++failures;
                    // Rows marked t come from this thread alone, so after the insert with i = 4 it
                    // must count 5, whichever handles made the earlier inserts.
                    if (db.intForQuery("select count(*) from t where thread = ?", { t }) != i + 1)
                        ++failures;
                    std::lock_guard lock(usersMutex);
                    --users[&db];
                });
                if (!ran)
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(shared);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(pool.countOfCheckedOutDatabases(), 0);
    EXPECT_GE(pool.countOfCheckedInDatabases(), 1);
    // A thread holds at most one handle at a time, so eight threads cannot need more than eight.
    EXPECT_LE(pool.countOfCheckedInDatabases(), threadCount);
    pool.inDatabase([&](SQDatabase& db) {
        EXPECT_EQ(db.intForQuery("select count(*) from t"), threadCount * worksPerThread);
    });
}

TEST_F(SQDatabasePoolTest, TransactionsAndSavePoints)
{
    SQDatabasePool pool(pathFor("tx.db"));
    ASSERT_TRUE(pool.inDatabase([](SQDatabase& db) { db.executeUpdate("create table t (a)"); }));
    // The result is true although the work asked for a roll-back: it does not say that the rows
    // were kept.
    EXPECT_TRUE(pool.inTransaction([](SQDatabase& db, bool& rollback) {
        db.executeUpdate("insert into t values (1)");
        rollback = true;
    }));
    EXPECT_TRUE(pool.inDeferredTransaction(
        [](SQDatabase& db, bool&) { db.executeUpdate("insert into t values (2)"); }));
    // No error comes back, since a requested roll-back of the save point is not a failure.
    EXPECT_FALSE(pool.inSavePoint([](SQDatabase& db, bool& rollback) {
        db.executeUpdate("insert into t values (3)");
        rollback = true;
    }));
    pool.inDatabase([](SQDatabase& db) {
        EXPECT_EQ(db.intForQuery("select group_concat(a) from t"), 2);
        EXPECT_FALSE(db.inTransaction());
    });
}

} // namespace
} // namespace qy
