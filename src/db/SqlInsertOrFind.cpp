/*
 * Sets a savepoint before the insert, because the lookup needs a transaction that a failed insert
 * has not left aborted.
 */
#include "db/SqlInsertOrFind.h"

#include "db/SqlSavepoint.h"

DbResult<SqlInsertOrFind::Row> SqlInsertOrFind::run(SqlConnection& connection, const Step& insert, const Step& find)
{
    SqlSavepoint savepoint(connection);
    const DbResult<int> inserted = insert();
    if (inserted) {
        savepoint.release();
        return Row{*inserted, true};
    }
    savepoint.rollback();
    const DbResult<int> found = find();
    if (found)
        return Row{*found, false};
    // "Not found" here means the insert failed for another reason.
    return found.isFailure() ? found.passOn<Row>() : inserted.passOn<Row>();
}
