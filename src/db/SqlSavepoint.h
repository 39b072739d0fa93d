#pragma once

class SqlConnection;

// Lets one statement fail inside a transaction without losing the transaction. PostgreSQL aborts
// the whole transaction at the first failed statement, so the insert-or-find of a study or series
// that another association inserted first would otherwise fail its lookup as well. Outside a
// transaction nothing is needed and nothing is done.
//
//     SqlSavepoint savepoint(*connection);
//     if (insert(...)) { savepoint.release(); return true; }
//     savepoint.rollback();   // the transaction is usable again
//     return selectId(...);
class SqlSavepoint {
public:
    explicit SqlSavepoint(SqlConnection& connection);
    // Rolls back to the savepoint unless it was released.
    ~SqlSavepoint();
    SqlSavepoint(const SqlSavepoint&) = delete;
    SqlSavepoint& operator=(const SqlSavepoint&) = delete;

    // Keeps what was done since the savepoint.
    bool release();
    // Undoes what was done since the savepoint and clears the failed state.
    bool rollback();

private:
    bool finish(const char* statement);

    SqlConnection& m_connection;
    bool m_active = false;
};
