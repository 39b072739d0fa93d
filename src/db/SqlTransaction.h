#pragma once

#include "db/DbResult.h"

class SqlConnection;

// A transaction for the length of a scope: begun on the caller's connection when it is made,
// rolled back when it ends without commit().
//
//     SqlTransaction transaction(connection);
//     if (!transaction.begun()) return transaction.begun();   // nothing is written without it
//     ... statements on connection ...
//     return transaction.commit();
//
// On a connection whose transaction is already open (a caller's larger unit of work) it joins
// that one: commit() and the end leave it to its owner.
class SqlTransaction {
public:
    explicit SqlTransaction(SqlConnection& connection);
    ~SqlTransaction();
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;

    // Done when the transaction is open, the failure of its begin otherwise.
    const DbStatus& begun() const { return m_begun; }
    // Whether it joined a transaction another scope owns.
    bool joined() const { return m_joined; }

    DbStatus commit();
    // Undoes what the transaction did; done at the end anyway.
    DbStatus rollback();

private:
    DbStatus finish(bool commit);

    SqlConnection& m_connection;
    bool m_joined;
    bool m_open = false;
    DbStatus m_begun;
};
