#pragma once

#include <QString>

namespace qy
{

// An SQLite failure as the database layer reports it: the SQLite result code,
// the connection's error text, and the domain that says who reports it.
struct SQError {
    // The handle's own errors.
    static inline const QString DatabaseDomain = QStringLiteral("SQDatabase");
    // A statement that did not compile, as validateSQL() reports it.
    static inline const QString ValidationDomain = QStringLiteral("NSCocoaErrorDomain");

    int code = 0;
    QString message;
    QString domain = DatabaseDomain;
};

} // namespace qy
