/*
 * Sets a savepoint on construction if a transaction is open, and ends it at most once, by
 * release(), rollback() or the destructor. All three go through finish(), which m_active turns
 * into a successful no-op when there is nothing to end.
 */
#include "db/SqlSavepoint.h"

#include "core/logging/LogStream.h"
#include "db/SqlConnection.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {

const char* const savepointName = "marvessa_statement";

}  // namespace

SqlSavepoint::SqlSavepoint(SqlConnection& connection) : m_connection(connection)
{
    if (!m_connection.inTransaction() || !m_connection.isOpen())
        return;
    QSqlQuery query(m_connection.database());
    // If this fails the object stays inactive, so a later rollback() returns true without undoing
    // anything.
    m_active = query.exec(QStringLiteral("SAVEPOINT %1").arg(QLatin1String(savepointName)));
    if (!m_active) {
        m_connection.noteStatementError(query.lastError());
        logWarn(LogModuleTag::Storage) << "SqlSavepoint: Cannot set savepoint (" << query.lastError().text() << ")";
    }
}

SqlSavepoint::~SqlSavepoint()
{
    rollback();
}

bool SqlSavepoint::release()
{
    return finish("RELEASE SAVEPOINT %1");
}

bool SqlSavepoint::rollback()
{
    return finish("ROLLBACK TO SAVEPOINT %1");
}

bool SqlSavepoint::finish(const char* statement)
{
    if (!m_active)
        return true;
    // Cleared before the statement runs, so that the destructor does not repeat an end that
    // failed.
    m_active = false;
    QSqlQuery query(m_connection.database());
    if (query.exec(QString::fromLatin1(statement).arg(QLatin1String(savepointName))))
        return true;
    m_connection.noteStatementError(query.lastError());
    logWarn(LogModuleTag::Storage) << "SqlSavepoint: Cannot end savepoint (" << query.lastError().text() << ")";
    return false;
}
