#pragma once

#include "database/sq_database.h"
#include "database/sq_transaction.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace qy
{

// One database handle shared by many threads: every piece of work runs against
// it one at a time, and callers wait for their turn. Work must not call back
// into the same queue (it would wait for itself): such a call is refused.
class SQDatabaseQueue
{
    struct Passkey {
    };

public:
    // Null (logged) when the database cannot be opened with the flags.
    static std::unique_ptr<SQDatabaseQueue> databaseQueueWithPath(
        const QString& path, int flags = SQDatabase::OpenReadWriteCreate);
    SQDatabaseQueue(Passkey, const QString& path, int flags, std::shared_ptr<SQDatabase> db);
    ~SQDatabaseQueue();
    SQDatabaseQueue(const SQDatabaseQueue&) = delete;
    SQDatabaseQueue& operator=(const SQDatabaseQueue&) = delete;

    const QString& path() const { return m_path; }
    int openFlags() const { return m_openFlags; }

    // Closes the handle; the next piece of work opens it again.
    void close();

    // Each gives false (logged) when the work could not run: called from
    // inside work of this queue, or the handle could not be opened again.
    bool inDatabase(const SQDatabaseBlock& block);
    bool beginTransaction(bool deferred, const SQTransactionBlock& block);
    bool inDeferredTransaction(const SQTransactionBlock& block) { return beginTransaction(true, block); }
    bool inTransaction(const SQTransactionBlock& block) { return beginTransaction(false, block); }
    // Runs the block in a save point named "savePoint<n>"; the last error, or nothing.
    std::optional<SQError> inSavePoint(const SQTransactionBlock& block);

private:
    bool run(const char* operation, const std::function<void(SQDatabase&)>& work);
    std::shared_ptr<SQDatabase> database();

    const QString m_path;
    const int m_openFlags;
    std::mutex m_mutex;
    std::shared_ptr<SQDatabase> m_db;
    // The thread running work, to refuse work that calls back into the queue.
    std::atomic<std::thread::id> m_worker;
};

} // namespace qy
