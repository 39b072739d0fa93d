#pragma once

#include "db/DbResult.h"

#include <functional>

class SqlConnection;

// Inserts a row or, when the insert fails because another association stored the row first, looks
// its id up. The insert runs under a savepoint, so a failure does not end the caller's transaction
// and the lookup runs in it.
class SqlInsertOrFind {
public:
    struct Row {
        int id = 0;
        bool inserted = false;  // whether this call made the row
    };
    using Step = std::function<DbResult<int>()>;

    // `insert` gives the new row's id, `find` the stored row's id or not found. When neither gives
    // a row, the insert's failure (or the lookup's, when the lookup itself failed).
    static DbResult<Row> run(SqlConnection& connection, const Step& insert, const Step& find);
};
