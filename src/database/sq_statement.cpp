/*
 * Finalizes or rewinds one prepared SQLite statement; both ways clear its in-use mark.
 */
#include "database/sq_statement.h"

#include <sqlite3.h>

namespace qy
{

SQStatement::SQStatement(sqlite3_stmt* statement)
    : m_statement(statement)
{
}

SQStatement::~SQStatement()
{
    close();
}

void SQStatement::close()
{
    if (m_statement)
        sqlite3_finalize(m_statement);
    // Null keeps the destructor, which calls close() again after an explicit close, from
    // finalizing the handle twice.
    m_statement = nullptr;
    m_inUse = false;
}

void SQStatement::reset()
{
    if (m_statement)
        sqlite3_reset(m_statement);
    m_inUse = false;
}

QString SQStatement::description() const
{
    return QStringLiteral("<SQStatement: 0x%1> %2 hit(s) for query %3")
        .arg(quintptr(this), 0, 16)
        .arg(m_useCount)
        .arg(m_query);
}

} // namespace qy
