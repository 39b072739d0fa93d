#include "db/TablesDAO.h"

#include "core/ApplicationInfo.h"
#include "core/logging/LogStream.h"
#include "db/SqlColumns.h"
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"

#include <QSqlQuery>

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
