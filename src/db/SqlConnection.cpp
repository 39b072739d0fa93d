#include "db/SqlConnection.h"

#include "core/logging/LogStream.h"
#include "db/DatabaseConfiguration.h"
#include "db/DatabaseConnectionPool.h"
#include "db/DatabaseSettings.h"

SqlConnection::SqlConnection(ConnectionUse use)
    : m_use(use), m_database(DatabaseConnectionPool::instance()->acquire(use)), m_query(m_database)
{
    if (!isOpen())
        logDebug(LogModuleTag::Storage) << "SqlConnection: Acquired invalid connection from database pool";
    if (!DatabaseSettings::instance()->isMySql())
        m_query.setForwardOnly(true);
}

SqlConnection::~SqlConnection()
{
    QSqlError error = m_query.lastError();
    m_query = QSqlQuery();
    if (m_inTransaction)
        rollback();
    m_query = QSqlQuery();
    // Read after the rollback: a server lost since the last statement shows there first.
    if (error.type() == QSqlError::NoError)
        error = m_lastStatementError;
    DatabaseConnectionPool::instance()->release(m_database, error, m_use);
}

bool SqlConnection::isOpen() const
{
    return m_database.isValid() && m_database.isOpen();
}

QSqlQuery SqlConnection::freshQuery() const
{
    return QSqlQuery(m_database);
}

bool SqlConnection::transaction()
{
    if (!m_database.transaction() && !(reopenAfter(m_database.lastError()) && m_database.transaction())) {
        logError(LogModuleTag::Storage) << "Start transaction in connection #" << connectionName() << " is fail. "
                                        << m_database.lastError().text();
        noteStatementError(m_database.lastError());
        return false;
    }
    m_query = freshQuery();
    m_inTransaction = true;
    logTrace(LogModuleTag::Storage) << "Start transaction in connection #" << connectionName() << " is success";
    return true;
}

bool SqlConnection::commit()
{
    if (!m_inTransaction)
        return false;
    m_query.finish();
    if (!m_database.commit()) {
        logTrace(LogModuleTag::Storage) << "Commit transaction in connection #" << connectionName()
                                        << " is fail. Error: " << m_database.lastError().text();
        noteStatementError(m_database.lastError());
        return false;
    }
    m_query = freshQuery();
    m_inTransaction = false;
    logTrace(LogModuleTag::Storage) << "Commit transaction in connection #" << connectionName() << " is success.";
    return true;
}

bool SqlConnection::rollback()
{
    if (!m_inTransaction)
        return true;
    m_query.finish();
    const bool rolledBack = m_database.rollback();
    if (rolledBack) {
        m_query = freshQuery();
        m_inTransaction = false;
    } else {
        noteStatementError(m_database.lastError());
    }
    logTrace(LogModuleTag::Storage) << "Rollback transaction in connection #" << connectionName() << " is "
                                    << (rolledBack ? "success" : "fail");
    return rolledBack;
}

bool SqlConnection::prepare(QSqlQuery& query, const QString& sql)
{
    if (query.prepare(sql))
        return true;
    return reopenAfter(query.lastError()) && query.prepare(sql);
}

bool SqlConnection::reopenAfter(const QSqlError& error)
{
    // PostgreSQL's driver reports a connection it found cut as closed.
    if (m_inTransaction || !m_database.isValid()
        || !DatabaseConnectionPool::isLostConnectionError(m_database.driverName(), error))
        return false;
    // The pool learns of it too and reopens its idle connections before handing them out.
    noteStatementError(error);
    m_database.close();
    if (!m_database.open() || !DatabaseConfiguration::prepareSession(m_database)) {
        logError(LogModuleTag::Storage) << "SqlConnection: Connection #" << connectionName()
                                        << " lost the server and could not reopen: " << m_database.lastError().text();
        return false;
    }
    logWarn(LogModuleTag::Storage) << "SqlConnection: Connection #" << connectionName()
                                   << " had lost the server and was reopened (" << error.text() << ")";
    return true;
}

void SqlConnection::noteStatementError(const QSqlError& error)
{
    if (error.type() != QSqlError::NoError)
        m_lastStatementError = error;
}
