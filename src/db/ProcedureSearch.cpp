#include "db/ProcedureSearch.h"

#include "core/logging/LogStream.h"
#include "db/DAOUtils.h"
#include "db/DatabaseSettings.h"
#include "db/SqlColumns.h"
#include "db/SqlConnection.h"
#include "db/SqlQueryRunners.h"

#include <QSqlError>

bool ProcedureSearch::isPostgres()
{
    return DatabaseSettings::instance()->driverName() == QLatin1String("QPSQL");
}

ProcedureSearch::TotalPieces ProcedureSearch::totalPieces(bool wanted)
{
    if (!wanted)
        return {};
    if (isPostgres())
        return {QString(), QStringLiteral(", COUNT(*) OVER() AS total_count")};
    return {QStringLiteral("SQL_CALC_FOUND_ROWS"), QString()};
}

bool ProcedureSearch::run(const QString& sql, const QStringList& binds, int limit, int offset, int* total,
                          QSharedPointer<SqlConnection> connection, const char* daoPrefix, const RowRead& read)
{
    if (!connection)
        connection = QSharedPointer<SqlConnection>::create();
    QVector<QVariant> values;
    for (const QString& value : binds)
        values << value;
    values << limit << offset;
    const QString operation = QStringLiteral("Selecting Requested Procedures");
    QSqlQuery query;
    if (!executePositionalQuery(sql, operation, values, query, connection))
        return false;
    const bool postgres = isPostgres();
    // Every row carries the count; with none there is nothing to count.
    if (total && postgres)
        *total = 0;
    const bool rowsRead = readRows(query, daoPrefix, operation, [&](const SqlColumns& row) {
        read(row);
        if (total && postgres)
            *total = row.number("total_count");
    });
    if (!rowsRead)
        return false;
    if (!total || postgres)
        return true;
    return DAOUtils::selectFoundRows(connection.data(), *total);
}

bool ProcedureSearch::readRows(QSqlQuery& query, const char* daoPrefix, const QString& operation, const RowRead& read)
{
    const SqlColumns row(query);
    while (query.next())
        read(row);
    if (!query.lastError().isValid())
        return true;
    logWarn(LogModuleTag::Storage) << daoPrefix << "Error during " << operation << ". Cannot read rows ("
                                   << query.lastError().text() << ")";
    return false;
}
