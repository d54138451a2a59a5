#pragma once

#include <QString>

struct sqlite3_stmt;

namespace qy
{

// One prepared SQLite statement with its SQL text, a use counter and an
// in-use mark. It is the unit that a database's statement cache keeps and that
// a result set steps. Owned by the cache and/or by the result set stepping it.
class SQStatement
{
public:
    explicit SQStatement(sqlite3_stmt* statement);
    ~SQStatement();
    SQStatement(const SQStatement&) = delete;
    SQStatement& operator=(const SQStatement&) = delete;

    // Finalizes the statement; afterwards statement() is null.
    void close();
    // Rewinds the statement for another run; bindings stay as they are.
    void reset();

    sqlite3_stmt* statement() const { return m_statement; }
    const QString& query() const { return m_query; }
    void setQuery(const QString& query) { m_query = query; }
    qint64 useCount() const { return m_useCount; }
    void incrementUseCount() { ++m_useCount; }
    bool inUse() const { return m_inUse; }
    void setInUse(bool inUse) { m_inUse = inUse; }
    QString description() const;

private:
    sqlite3_stmt* m_statement = nullptr;
    QString m_query;
    qint64 m_useCount = 0;
    bool m_inUse = false;
};

} // namespace qy
