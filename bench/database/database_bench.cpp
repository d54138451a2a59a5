// Reads 100,000 rows of five columns through SQResultSet and through the same
// loop written directly against the SQLite C API, and prints both times.

#include "database/sq_database.h"
#include "database/sq_result_set.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

// Builds a table in a temporary database, reopens it read-only and times two loops that run the
// same query over it, one on the raw SQLite handle and one through the wrapper. Both fold the
// columns into a Sum, and the two sums must agree before the times are compared. The exit status
// is 0 when the ratio meets the goal, 2 when it misses it and 1 when something failed.
constexpr int kRows = 100000;
constexpr int kRuns = 15;
const char* const kQuery = "select id, size, ratio, name, tag from items";

// What each loop folds the row values into, so that nothing is optimised away.
struct Sum {
    qint64 integers = 0;
    double reals = 0;
    qsizetype textLength = 0;
    qsizetype blobLength = 0;
    // The reals are compared exactly, which works because both loops add the same values in the
    // same order.
    bool operator==(const Sum&) const = default;
};

bool fill(qy::SQDatabase& db)
{
    if (!db.executeUpdate(
            "create table items (id integer primary key, size integer, ratio real, name text, tag blob)")
        || !db.beginTransaction())
        return false;
    // The id is left out, so SQLite numbers the rows from 1. For i = 255 the row holds id 256,
    // size 1044480, name "Clip 255.mov" and the blob "ff". One transaction around the loop spares
    // a commit for each insert.
    for (int i = 0; i < kRows; ++i) {
        if (!db.executeUpdate("insert into items (size, ratio, name, tag) values (?, ?, ?, ?)",
                { qlonglong(i) * 4096, i / 7.0, QStringLiteral("Clip %1.mov").arg(i),
                    QByteArray::number(i, 16) }))
            return false;
    }
    return db.commit();
}

Sum readWithResultSet(qy::SQDatabase& db)
{
    Sum sum;
    auto set = db.executeQuery(QString::fromLatin1(kQuery));
    while (set && set->next()) {
        sum.integers += set->longForColumnIndex(0) + set->longForColumnIndex(1);
        sum.reals += set->doubleForColumnIndex(2);
        sum.textLength += set->stringForColumnIndex(3).size();
        sum.blobLength += set->dataForColumnIndex(4).size();
    }
    return sum;
}

Sum readWithCApi(sqlite3* db)
{
    Sum sum;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, kQuery, -1, &statement, nullptr) != SQLITE_OK)
        return sum;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        sum.integers += sqlite3_column_int64(statement, 0) + sqlite3_column_int64(statement, 1);
        sum.reals += sqlite3_column_double(statement, 2);
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 3));
        // The byte count is asked for after the text pointer, so it refers to the UTF-8 form.
        // Building a QString and a QByteArray gives this loop conversions and copies of its own to
        // pay for.
        sum.textLength += QString::fromUtf8(text, sqlite3_column_bytes(statement, 3)).size();
        const auto* blob = static_cast<const char*>(sqlite3_column_blob(statement, 4));
        sum.blobLength += QByteArray(blob, sqlite3_column_bytes(statement, 4)).size();
    }
    sqlite3_finalize(statement);
    return sum;
}

template <typename Read> double medianMilliseconds(Read read, Sum& sum)
{
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        sum = read();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    // With 15 runs this is index 7, which has seven times on either side, so a single slow run
    // cannot shift the result much.
    return times[times.size() / 2];
}

} // namespace

int main()
{
    QTemporaryDir dir;
    auto db = qy::SQDatabase::databaseWithPath(dir.filePath("bench.db"));
    if (!db->open() || !fill(*db)) {
        std::fprintf(stderr, "could not build the database: %s\n", qPrintable(db->lastErrorMessage()));
        return 1;
    }
    // Reopening makes both loops read through a connection that did not write the rows.
    db->close();
    if (!db->openReadOnly())
        return 1;

    Sum direct;
    Sum layered;
    const double directMs = medianMilliseconds([&] { return readWithCApi(db->sqliteHandle()); }, direct);
    const double layeredMs = medianMilliseconds([&] { return readWithResultSet(*db); }, layered);
    if (!(direct == layered)) {
        std::fprintf(stderr, "the two loops read different values\n");
        return 1;
    }
    std::printf("rows: %d x 5 columns, median of %d runs (SQLite %s)\n", kRows, kRuns,
        qPrintable(qy::SQDatabase::sqliteLibVersion()));
    std::printf("SQLite C API:  %8.2f ms\n", directMs);
    std::printf("SQResultSet:   %8.2f ms\n", layeredMs);
    std::printf("ratio:         %8.2fx (goal: at most 1.50x)\n", layeredMs / directMs);
    // If the direct loop takes 40 ms, the wrapper may take up to 60 ms.
    return layeredMs <= 1.5 * directMs ? 0 : 2;
}
