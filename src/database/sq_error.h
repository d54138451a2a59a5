#pragma once

#include <QString>

namespace qy
{

// An SQLite failure as the database layer reports it: the SQLite result code
// and the connection's error text.
struct SQError {
    int code = 0;
    QString message;
};

} // namespace qy
