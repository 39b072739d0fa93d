#include "db/TablesDAO.h"

#include "core/ApplicationInfo.h"
#include "core/logging/LogStream.h"
#include "db/SqlColumns.h"
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace {

struct NeededColumn {
    const char* table;
    const char* column;
};

// The columns added by upgrade steps after the schema version was last raised.
constexpr NeededColumn neededColumns[] = {
    {"UNIFIED_PROCEDURE_STEP", "DATASET"},
    {"DICOM_MPPS", "DATASET"},
};

bool onPostgres(SqlConnection& connection)
{
    return connection.database().driverName() == QLatin1String("QPSQL");
}

QString upgradeScript(SqlConnection& connection)
{
    return onPostgres(connection) ? QStringLiteral("db/schema/upgrade-postgresql.sql")
                                  : QStringLiteral("db/schema/upgrade-mysql.sql");
}

// Whether the database's own schema has the column; names compared without case, as both servers
// take them unquoted.
DbResult<int> columnCount(SqlConnection& connection, const NeededColumn& needed)
{
    const QString schema = onPostgres(connection) ? QStringLiteral("current_schema()") : QStringLiteral("DATABASE()");
    return SqlStatement::selectInt(
        connection,
        QStringLiteral("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = %1 AND "
                       "UPPER(TABLE_NAME) = :table AND UPPER(COLUMN_NAME) = :column")
            .arg(schema),
        SqlStatement::named({{QStringLiteral(":table"), QString::fromLatin1(needed.table)},
                             {QStringLiteral(":column"), QString::fromLatin1(needed.column)}}),
        QStringLiteral("looking for the column %1.%2").arg(QLatin1String(needed.table), QLatin1String(needed.column)));
}

}  // namespace

DbStatus TablesDAO::checkSchemaTable(SqlConnection& connection, const QString& tableName)
{
    return SqlStatement::execute(connection, QStringLiteral("SELECT * FROM %1 LIMIT 1").arg(tableName), {},
                                 QStringLiteral("checking the schema table %1").arg(tableName));
}

DbResult<QString> TablesDAO::selectVersion(SqlConnection& connection)
{
    const DbResult<QSqlQuery*> selected
        = SqlStatement::run(connection, QStringLiteral("SELECT CURRENT_VALUE FROM VERSION"), {},
                            QStringLiteral("selecting the schema version"));
    if (!selected)
        return selected.passOn<QString>();
    QSqlQuery& query = **selected;
    if (!query.next())
        return DbResult<QString>::notFound();
    return query.value(0).toString();
}

bool TablesDAO::checkSchemaVersion(SqlConnection& connection)
{
    const DbStatus probed = checkSchemaTable(connection, QStringLiteral("VERSION"));
    if (!probed) {
        logError() << "The database schema cannot be checked: " << probed.error().text();
        return false;
    }
    const DbResult<QString> version = selectVersion(connection);
    if (version.isFailure()) {
        logError() << "Can't get current version of database schema: " << version.error().text();
        return false;
    }
    if (version.valueOr(QString()) != ApplicationInfo::schemaVersion()) {
        logError() << "The version of database and executable do not match. Please make sure that the database "
                      "schema is updated to the latest version.";
        return false;
    }
    return true;
}

bool TablesDAO::checkSchemaColumns(SqlConnection& connection)
{
    bool complete = true;
    for (const NeededColumn& needed : neededColumns) {
        const DbResult<int> count = columnCount(connection, needed);
        if (count.isFailure()) {
            logError() << "The database schema cannot be checked: " << count.error().text();
            return false;
        }
        if (count.valueOr(0) > 0)
            continue;
        logError() << "The database lacks the column " << needed.table << "." << needed.column
                   << " that this executable needs. Please run the upgrade script " << upgradeScript(connection)
                   << " on the database (scripts/load-schema.sh runs it).";
        complete = false;
    }
    return complete;
}

DbResult<TablesDAO::Statistics> TablesDAO::collectStatistics(SqlConnection& connection)
{
    const DbResult<QSqlQuery*> selected = SqlStatement::run(
        connection,
        QStringLiteral("SELECT(SELECT COUNT(*) FROM DICOM_STUDIES) AS STUDIES_COUNT,(SELECT COUNT(*) FROM "
                       "DICOM_SERIES) AS SERIES_COUNT,(SELECT COUNT(*) FROM DICOM_OBJECTS) AS OBJECTS_COUNT,"
                       "(SELECT COUNT(*) FROM DICOM_REQUESTED_PROC) AS RP_COUNT,(SELECT COUNT(*) FROM "
                       "DICOM_SCHEDULED_PROC_STEP) AS SPS_COUNT,(SELECT COUNT(*) FROM DICOM_MPPS) AS MPPS_COUNT"),
        {}, QStringLiteral("collecting the table statistics"));
    if (!selected)
        return selected.passOn<Statistics>();
    QSqlQuery& query = **selected;
    Statistics statistics;
    if (!query.next())
        return statistics;
    const SqlColumns row(query);
    const auto count = [&row](const char* column) { return row.value(column).toLongLong(); };
    statistics.studies = count("STUDIES_COUNT");
    statistics.series = count("SERIES_COUNT");
    statistics.objects = count("OBJECTS_COUNT");
    statistics.requestedProcedures = count("RP_COUNT");
    statistics.scheduledSteps = count("SPS_COUNT");
    statistics.performedSteps = count("MPPS_COUNT");
    return statistics;
}
