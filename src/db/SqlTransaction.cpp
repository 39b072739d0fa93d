/*
 * Begins a transaction on construction and ends it by commit(), rollback() or the destructor,
 * unless the connection was already in one. Whether it joined is decided once, at construction,
 * and from then on m_open says whether there is still something to end.
 */
#include "db/SqlTransaction.h"

#include "db/SqlConnection.h"

SqlTransaction::SqlTransaction(SqlConnection& connection)
    : m_connection(connection), m_joined(connection.inTransaction())
{
    if (m_joined)
        return;
    if (!m_connection.isOpen()) {
        m_begun = DbError::noConnection(QStringLiteral("beginning a transaction"));
        return;
    }
    m_open = m_connection.transaction();
    if (!m_open)
        m_begun = DbError(m_connection.database().lastError(), QStringLiteral("beginning a transaction"));
}

SqlTransaction::~SqlTransaction()
{
    if (m_open)
        m_connection.rollback();
}

DbStatus SqlTransaction::commit()
{
    return finish(true);
}

DbStatus SqlTransaction::rollback()
{
    return finish(false);
}

DbStatus SqlTransaction::finish(bool commit)
{
    // A joined scope reports success even for rollback(), yet undoes nothing: only the owner can
    // end the transaction.
    if (m_joined)
        return {};
    if (!m_begun)
        return m_begun;
    if (!m_open)
        return DbError(QSqlError(QString(), QStringLiteral("the transaction has ended"), QSqlError::TransactionError),
                       commit ? QStringLiteral("committing a transaction")
                              : QStringLiteral("rolling back a transaction"));
    const bool done = commit ? m_connection.commit() : m_connection.rollback();
    if (done) {
        // Stays true after a failed commit, so the destructor still rolls back.
        m_open = false;
        return {};
    }
    return DbError(m_connection.database().lastError(),
                   commit ? QStringLiteral("committing a transaction") : QStringLiteral("rolling back a transaction"));
}
