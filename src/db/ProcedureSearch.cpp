/*
 * Runs a paged search and gets its total in the way each database offers: PostgreSQL repeats it in
 * a column of each row, MySQL keeps it for a query that follows. The sql given to run() must hold
 * the matching pieces from totalPieces() when the page wants a total.
 */
#include "db/ProcedureSearch.h"

#include "db/SqlColumns.h"
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"
#include "db/WindowTotal.h"

bool ProcedureSearch::isPostgres(SqlConnection& connection)
{
    return connection.database().driverName() == QLatin1String("QPSQL");
}

ProcedureSearch::TotalPieces ProcedureSearch::totalPieces(SqlConnection& connection, bool wanted)
{
    if (!wanted)
        return {};
    if (isPostgres(connection))
        return {QString(), QStringLiteral(", COUNT(*) OVER() AS total_count")};
    return {QStringLiteral("SQL_CALC_FOUND_ROWS"), QString()};
}

DbResult<int> ProcedureSearch::run(SqlConnection& connection, const QString& sql, const QStringList& binds,
                                   const Page& page, const RowRead& read)
{
    QVector<QVariant> values;
    for (const QString& value : binds)
        values << value;
    values << page.limit << page.offset;
    const QString attempted = QStringLiteral("searching requested procedures");
    const DbResult<QSqlQuery*> run = SqlStatement::run(connection, sql, SqlStatement::positional(values), attempted);
    if (!run)
        return run.passOn<int>();
    const bool postgres = isPostgres(connection);
    // Every row carries the count; a page past the end has none and counts apart.
    int total = 0;
    const DbStatus rowsRead = SqlStatement::readRows(
        connection, **run,
        [&](const SqlColumns& row) {
            read(row);
            if (page.withTotal && postgres)
                total = row.number("total_count");
        },
        attempted);
    if (!rowsRead)
        return rowsRead.passOn<int>();
    // At offset 0 an empty page is taken to mean no matches. With 30 matches and an offset of 40,
    // no row comes back to carry the count, so total is still 0 and the matches are counted below.
    if (!page.withTotal || (postgres && (total > 0 || page.offset <= 0)))
        return total;
    const QString counting = QStringLiteral("counting the requested procedures found");
    if (postgres) {
        // Takes off the limit and offset added above, leaving the search's own binds.
        values.resize(values.size() - 2);
        return WindowTotal::ofFirstRow(connection, sql, std::move(values), "total_count", counting);
    }
    // found_rows() speaks of the connection's last SELECT, so no other statement may run between
    // the search and this one.
    const DbResult<QSqlQuery*> found
        = SqlStatement::run(connection, QStringLiteral("SELECT found_rows()"), SqlStatement::Binder(), counting);
    if (!found)
        return found.passOn<int>();
    return (*found)->next() ? (*found)->value(0).toInt() : 0;
}
