/*
 * Serializes work on a single database handle with a mutex. Every block, transaction and save
 * point passes through run(), which refuses reentrant calls, takes the lock, reopens the handle if
 * close() dropped it, and notes the working thread's id while the work runs. That id is what lets
 * run() and close() recognise a call from inside their own work before they would block on the
 * mutex.
 */
#include "database/sq_database_queue.h"

#include "logging/log.h"

namespace qy
{

std::unique_ptr<SQDatabaseQueue> SQDatabaseQueue::databaseQueueWithPath(const QString& path, int flags)
{
    auto db = SQDatabase::databaseWithPath(path);
    if (!db->openWithFlags(flags)) {
        LGLogError("Could not create database queue for path %@", path);
        return nullptr;
    }
    return std::make_unique<SQDatabaseQueue>(Passkey {}, path, flags, std::move(db));
}

SQDatabaseQueue::SQDatabaseQueue(Passkey, const QString& path, int flags, std::shared_ptr<SQDatabase> db)
    : m_path(path)
    , m_openFlags(flags)
    , m_db(std::move(db))
{
}

SQDatabaseQueue::~SQDatabaseQueue()
{
    close();
}

void SQDatabaseQueue::close()
{
    // Tested before locking, since this thread would already hold the mutex. Only the thread
    // itself ever stores its own id, so a match cannot appear or vanish during the test.
    if (m_worker.load() == std::this_thread::get_id()) {
        LGLogError("close was called reentrantly on the same queue, which would lead to a deadlock");
        return;
    }
    std::lock_guard lock(m_mutex);
    if (m_db)
        m_db->close();
    m_db.reset();
}

// Called with the mutex held.
std::shared_ptr<SQDatabase> SQDatabaseQueue::database()
{
    if (!m_db) {
        auto db = SQDatabase::databaseWithPath(m_path);
        if (!db->openWithFlags(m_openFlags)) {
            LGLogError("SQDatabaseQueue could not reopen database for path %@", m_path);
            return nullptr;
        }
        // Kept only after a successful open, so a failure leaves the queue without a handle and
        // the next piece of work tries again.
        m_db = std::move(db);
    }
    return m_db;
}

bool SQDatabaseQueue::run(const char* operation, const std::function<void(SQDatabase&)>& work)
{
    if (m_worker.load() == std::this_thread::get_id()) {
        LGLogError("%s was called reentrantly on the same queue, which would lead to a deadlock", operation);
        return false;
    }
    std::lock_guard lock(m_mutex);
    const auto db = database();
    if (!db)
        return false;
    m_worker.store(std::this_thread::get_id());
    // Clears the id even if the work throws. It is destroyed before the lock is released, so it
    // cannot wipe the id of the next thread to get the mutex.
    struct Clear {
        std::atomic<std::thread::id>& worker;
        ~Clear() { worker.store(std::thread::id()); }
    } clear { m_worker };
    work(*db);
    return true;
}

bool SQDatabaseQueue::inDatabase(const SQDatabaseBlock& block)
{
    return run("inDatabase:", [&block](SQDatabase& db) {
        block(db);
        // Only a warning: the sets are not closed here, and the block's work still counts as run.
        if (db.hasOpenResultSets())
            LGLogWarn("Warning: there is at least one open result set around after performing "
                      "[SQDatabaseQueue inDatabase:]");
    });
}

bool SQDatabaseQueue::beginTransaction(bool deferred, const SQTransactionBlock& block)
{
    bool committed = false;
    const bool ran = run("beginTransaction:withBlock:",
        [&](SQDatabase& db) { committed = runInTransaction(db, deferred, block); });
    return ran && committed;
}

std::optional<SQError> SQDatabaseQueue::inSavePoint(const SQTransactionBlock& block)
{
    // One counter for all queues in the process; each save point takes the next number.
    static std::atomic<long> counter { 0 };
    std::optional<SQError> error;
    const bool ran = run("inSavePoint:", [&](SQDatabase& db) {
        error = runInSavePoint(db, QStringLiteral("savePoint%1").arg(counter++), block);
    });
    if (!ran)
        return SQError { SQLITE_MISUSE, QStringLiteral("The queue could not run the save point") };
    return error;
}

} // namespace qy
