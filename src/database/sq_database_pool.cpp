/*
 * Keeps database handles in two lists, idle and lent, and moves them between the two under one
 * mutex. db() takes an idle handle or makes a new one, records it as lent, and then opens it and
 * consults the delegate with the lock released. withDatabase() wraps a piece of work in such a
 * loan, and the block, transaction and save point calls all go through it. Whoever calls db()
 * directly must hand the handle back with pushDatabaseBackInPool(), or it goes on counting against
 * the limit.
 */
#include "database/sq_database_pool.h"

#include "logging/log.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace qy
{

namespace
{

// Compares pointers, not paths: two handles to the same file are different entries. The caller
// must hold the pool's mutex.
bool removeFrom(std::vector<std::shared_ptr<SQDatabase>>& list, const std::shared_ptr<SQDatabase>& db)
{
    const auto it = std::find(list.begin(), list.end(), db);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

} // namespace

SQDatabasePool::SQDatabasePool(const QString& path, int flags)
    : m_path(path)
    , m_openFlags(flags)
{
}

SQDatabasePool::~SQDatabasePool() = default;

void SQDatabasePool::setDelegate(Delegate delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = std::move(delegate);
}

quint64 SQDatabasePool::maximumNumberOfDatabasesToCreate() const
{
    std::lock_guard lock(m_mutex);
    return m_maximumNumberOfDatabasesToCreate;
}

// Lowering the limit closes nothing. It is checked only when db() would have to make a new handle,
// so idle handles are still lent.
void SQDatabasePool::setMaximumNumberOfDatabasesToCreate(quint64 maximum)
{
    std::lock_guard lock(m_mutex);
    m_maximumNumberOfDatabasesToCreate = maximum;
}

std::shared_ptr<SQDatabase> SQDatabasePool::db()
{
    std::shared_ptr<SQDatabase> db;
    bool made = false;
    Delegate delegate;
    {
        std::lock_guard lock(m_mutex);
        if (!m_databaseInPool.empty()) {
            db = m_databaseInPool.back();
            m_databaseInPool.pop_back();
        } else {
            // With a limit of 2 and two handles lent, a third request ends here. Counting and
            // recording happen under one lock, so two threads cannot both take the last free
            // place.
            const quint64 count = m_databaseInPool.size() + m_databaseOutPool.size();
            if (m_maximumNumberOfDatabasesToCreate && count >= m_maximumNumberOfDatabasesToCreate) {
                LGLogError("Maximum number of databases (%ld) has already been reached!",
                    long(m_maximumNumberOfDatabasesToCreate));
                return nullptr;
            }
            db = SQDatabase::databaseWithPath(m_path);
            made = true;
        }
        // Counted as lent while it opens, so that the limit holds.
        m_databaseOutPool.push_back(db);
        // A copy, so that setDelegate() on another thread cannot swap the callbacks while they are
        // being used below.
        delegate = m_delegate;
    }
    // Opening touches the disk and the delegate is outside code: neither runs
    // under the lock.
    if (!db->openWithFlags(m_openFlags)) {
        LGLogError("Could not open up the database at path %@", m_path);
        drop(db);
        return nullptr;
    }
    // Asked for reused handles as well as new ones. A refused handle is closed and leaves both
    // lists, which frees its place under the limit.
    if (delegate.shouldAddDatabaseToPool && !delegate.shouldAddDatabaseToPool(*this, *db)) {
        db->close();
        drop(db);
        return nullptr;
    }
    if (made && delegate.didAddDatabase)
        delegate.didAddDatabase(*this, *db);
    return db;
}

// Removes the handle from the lent list without making it idle, so the pool no longer counts it.
void SQDatabasePool::drop(const std::shared_ptr<SQDatabase>& db)
{
    std::lock_guard lock(m_mutex);
    removeFrom(m_databaseOutPool, db);
}

void SQDatabasePool::pushDatabaseBackInPool(const std::shared_ptr<SQDatabase>& db)
{
    if (!db)
        return;
    std::lock_guard lock(m_mutex);
    // Checked before either list changes, so the throw leaves the pool as it was.
    if (std::find(m_databaseInPool.begin(), m_databaseInPool.end(), db) != m_databaseInPool.end())
        throw std::logic_error(
            "Database already in pool: The SQDatabase being put back into the pool is already "
            "present in the pool");
    // Added to the idle list first: if growing the list throws, the handle is still recorded as
    // lent.
    m_databaseInPool.push_back(db);
    removeFrom(m_databaseOutPool, db);
}

qsizetype SQDatabasePool::countOfCheckedInDatabases() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_databaseInPool.size());
}

qsizetype SQDatabasePool::countOfCheckedOutDatabases() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_databaseOutPool.size());
}

// Includes handles that db() has recorded but is still opening.
qsizetype SQDatabasePool::countOfOpenDatabases() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_databaseInPool.size() + m_databaseOutPool.size());
}

void SQDatabasePool::releaseAllDatabases()
{
    // Swapping empties both lists in one step under the lock, so the counts restart at zero. For
    // lent handles only the pool's own reference goes.
    std::vector<std::shared_ptr<SQDatabase>> idle;
    std::vector<std::shared_ptr<SQDatabase>> lent;
    {
        std::lock_guard lock(m_mutex);
        idle.swap(m_databaseInPool);
        lent.swap(m_databaseOutPool);
    }
    // The idle handles close here, outside the lock.
}

bool SQDatabasePool::withDatabase(const std::function<void(SQDatabase&)>& work)
{
    // Needs "this->", because inside its own initializer the plain name db already means the new
    // variable.
    const auto db = this->db();
    if (!db)
        return false;
    // Returns the handle even when the work throws. Declared after db, it is destroyed first,
    // while the reference it holds is still valid.
    struct PutBack {
        SQDatabasePool& pool;
        const std::shared_ptr<SQDatabase>& db;
        ~PutBack() { pool.pushDatabaseBackInPool(db); }
    } putBack { *this, db };
    work(*db);
    return true;
}

bool SQDatabasePool::inDatabase(const SQDatabaseBlock& block)
{
    return withDatabase(block);
}

bool SQDatabasePool::beginTransaction(bool deferred, const SQTransactionBlock& block)
{
    // Stays false if no handle was lent, so the result is true only when the block ran and
    // runInTransaction() reported success.
    bool committed = false;
    const bool ran = withDatabase([&](SQDatabase& db) { committed = runInTransaction(db, deferred, block); });
    return ran && committed;
}

std::optional<SQError> SQDatabasePool::inSavePoint(const SQTransactionBlock& block)
{
    // Shared by all pools in the process and atomic, so that threads get different names:
    // savePoint0, savePoint1 and so on.
    static std::atomic<long> counter { 0 };
    std::optional<SQError> error;
    const bool ran = withDatabase([&](SQDatabase& db) {
        error = runInSavePoint(db, QStringLiteral("savePoint%1").arg(counter++), block);
    });
    // Whatever kept the handle from being lent, be it the limit, a failed open or the delegate, is
    // reported with this one code.
    if (!ran)
        return SQError { SQLITE_CANTOPEN, QStringLiteral("The pool could not lend a database") };
    return error;
}

} // namespace qy
