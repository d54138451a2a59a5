/*
 * Brackets a caller's block with begin and commit or rollback, or with a save point, on the handle
 * passed in. The block's flag starts false and picks the ending.
 */
#include "database/sq_transaction.h"

#include "database/sq_database.h"
#include "logging/log.h"

namespace qy
{

bool runInTransaction(SQDatabase& db, bool deferred, const SQTransactionBlock& block)
{
    const bool began = deferred ? db.beginDeferredTransaction() : db.beginTransaction();
    if (!began) {
        LGLogError("Could not begin a transaction on %@: %@", db.databasePath(), db.lastErrorMessage());
        return false;
    }
    bool shouldRollback = false;
    block(db, shouldRollback);
    if (shouldRollback)
        return db.rollback();
    if (db.commit())
        return true;
    LGLogError("Could not commit a transaction on %@: %@", db.databasePath(), db.lastErrorMessage());
    // SQLite can roll back by itself when a commit fails; autocommit is then on again and there is
    // no transaction left to roll back.
    if (db.isOpen() && !sqlite3_get_autocommit(db.sqliteHandle()))
        db.rollback();
    return false;
}

std::optional<SQError> runInSavePoint(SQDatabase& db, const QString& name, const SQTransactionBlock& block)
{
    SQError error;
    if (!db.startSavePointWithName(name, &error))
        return error;
    bool shouldRollback = false;
    block(db, shouldRollback);
    bool ok = true;
    if (shouldRollback)
        ok = db.rollbackToSavePointWithName(name, &error);
    // Rolling back to a save point leaves it open, so the release follows in both cases.
    ok = db.releaseSavePointWithName(name, &error) && ok;
    if (!ok)
        return error;
    return std::nullopt;
}

} // namespace qy
