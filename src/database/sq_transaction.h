#pragma once

#include "database/sq_error.h"

#include <QString>

#include <functional>
#include <optional>

namespace qy
{

class SQDatabase;

// Work handed to a queue or a pool: the handle to use and, for transactions
// and save points, a flag the work sets to roll back.
using SQDatabaseBlock = std::function<void(SQDatabase& db)>;
using SQTransactionBlock = std::function<void(SQDatabase& db, bool& rollback)>;

// Runs the block in a transaction (deferred or exclusive) and commits it, or
// rolls it back when the block asks. The block does not run when the
// transaction cannot begin: its writes would otherwise be committed one by one
// and a requested roll-back would undo nothing. A commit that fails is rolled
// back so that the handle is not left inside a transaction. True when the
// transaction ended as the block asked.
bool runInTransaction(SQDatabase& db, bool deferred, const SQTransactionBlock& block);

// Runs the block inside the named save point, rolls back to it when the block
// asks, and releases it. Gives the last error, or nothing.
std::optional<SQError> runInSavePoint(SQDatabase& db, const QString& name, const SQTransactionBlock& block);

} // namespace qy
