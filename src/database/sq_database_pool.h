#pragma once

#include "database/sq_database.h"
#include "database/sq_transaction.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qy
{

// Several handles to one database file, lent one per piece of work and taken
// back afterwards, so that threads can work in parallel, each with its own
// handle. Idle handles are lent again last in, first out.
class SQDatabasePool
{
public:
    // Optional callbacks, called without the pool's lock held.
    struct Delegate {
        // Asked before each handle is lent; false closes the handle and lends none.
        std::function<bool(SQDatabasePool& pool, SQDatabase& db)> shouldAddDatabaseToPool;
        // Told once about each handle the pool made.
        std::function<void(SQDatabasePool& pool, SQDatabase& db)> didAddDatabase;
    };

    explicit SQDatabasePool(const QString& path, int flags = SQDatabase::OpenReadWriteCreate);
    ~SQDatabasePool();
    SQDatabasePool(const SQDatabasePool&) = delete;
    SQDatabasePool& operator=(const SQDatabasePool&) = delete;

    const QString& path() const { return m_path; }
    int openFlags() const { return m_openFlags; }
    void setDelegate(Delegate delegate);
    // 0 means no limit.
    quint64 maximumNumberOfDatabasesToCreate() const;
    void setMaximumNumberOfDatabasesToCreate(quint64 maximum);

    // Lends an open handle, or null (logged) at the limit, when the open fails
    // or when the delegate refuses. A handle that could not be lent is dropped.
    std::shared_ptr<SQDatabase> db();
    // Takes a lent handle back. Putting back a handle that is already idle is a
    // programming error and throws std::logic_error.
    void pushDatabaseBackInPool(const std::shared_ptr<SQDatabase>& db);

    qsizetype countOfCheckedInDatabases() const;
    qsizetype countOfCheckedOutDatabases() const;
    qsizetype countOfOpenDatabases() const;
    // Forgets every handle; a lent one stays open with its borrower.
    void releaseAllDatabases();

    // Each borrows a handle for the work, on the caller's thread, and puts it
    // back. False (logged) when no handle could be had: the work does not run.
    bool inDatabase(const SQDatabaseBlock& block);
    bool beginTransaction(bool deferred, const SQTransactionBlock& block);
    bool inDeferredTransaction(const SQTransactionBlock& block) { return beginTransaction(true, block); }
    bool inTransaction(const SQTransactionBlock& block) { return beginTransaction(false, block); }
    // Runs the block in a save point named "savePoint<n>"; the last error, or nothing.
    std::optional<SQError> inSavePoint(const SQTransactionBlock& block);

private:
    bool withDatabase(const std::function<void(SQDatabase&)>& work);
    void drop(const std::shared_ptr<SQDatabase>& db);

    const QString m_path;
    const int m_openFlags;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<SQDatabase>> m_databaseInPool;
    std::vector<std::shared_ptr<SQDatabase>> m_databaseOutPool;
    Delegate m_delegate;
    quint64 m_maximumNumberOfDatabasesToCreate = 0;
};

} // namespace qy
