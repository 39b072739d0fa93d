/*
 * Runs a paged search again for its first row alone and returns the total which that row carries
 * in the named column.
 */
#include "db/WindowTotal.h"

#include "db/SqlColumns.h"
#include "db/SqlStatement.h"

DbResult<int> WindowTotal::ofFirstRow(SqlConnection& connection, const QString& sql, QVector<QVariant> values,
                                      const char* column, const QString& attempted)
{
    // The placeholders are positional, so LIMIT 1 and OFFSET 0 must follow the search's own values
    // in this order.
    values << 1 << 0;
    const DbResult<QSqlQuery*> run
        = SqlStatement::run(connection, sql, SqlStatement::positional(std::move(values)), attempted);
    if (!run)
        return run.passOn<int>();
    // Stays 0 when the search returns no row, as the callback is then not called.
    int total = 0;
    const DbStatus read = SqlStatement::readRows(
        connection, **run, [&total, column](const SqlColumns& row) { total = row.number(column); }, attempted);
    if (!read)
        return read.passOn<int>();
    return total;
}
