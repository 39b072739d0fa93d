#include "db/TablesDAO.h"

#include "core/ApplicationInfo.h"
#include "core/logging/LogStream.h"
#include "db/SqlColumns.h"
#include "db/SqlConnection.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {

const QString tablesNoConnection = QStringLiteral("TablesDAO: Cannot open connection (no connection)");

QSharedPointer<SqlConnection> tablesOrOwn(QSharedPointer<SqlConnection> connection)
{
    return connection ? connection : QSharedPointer<SqlConnection>::create();
}

// Prepares and runs one statement on a query of its own; on failure logs
// "<prepareFailure> (...)" or "<executeFailure> (...)" at WARN and returns false.
bool tablesRun(QSqlQuery& query, SqlConnection& connection, const QString& sql, const QString& prepareFailure,
               const QString& executeFailure)
{
    const auto fail = [&](const QString& text) {
        connection.noteStatementError(query.lastError());
        logWarn(LogModuleTag::Storage) << text << " (" << query.lastError().text() << ")";
        return false;
    };
    if (!query.prepare(sql))
        return fail(prepareFailure);
    if (!query.exec())
        return fail(executeFailure);
    return true;
}

}  // namespace

bool TablesDAO::checkSchemaTable(const QString& tableName, QSharedPointer<SqlConnection> connection)
{
    connection = tablesOrOwn(connection);
    if (!connection->isOpen()) {
        logError(LogModuleTag::Storage) << tablesNoConnection;
        return false;
    }
    QSqlQuery query(connection->database());
    return tablesRun(query, *connection, QStringLiteral("SELECT * FROM %1 LIMIT 1").arg(tableName),
                     QStringLiteral("Error during checking schema tables. Cannot prepare query"),
                     QStringLiteral("TablesDAO: Error during checking schema tables. Cannot execute query"));
}

bool TablesDAO::selectVersion(QString& version, QSharedPointer<SqlConnection> connection)
{
    logTrace(LogModuleTag::Storage) << "DAOUtils: Selecting version";
    connection = tablesOrOwn(connection);
    if (!connection->isOpen()) {
        logError(LogModuleTag::Storage) << tablesNoConnection;
        return false;
    }
    QSqlQuery query(connection->database());
    if (!tablesRun(query, *connection, QStringLiteral("SELECT CURRENT_VALUE FROM VERSION;"),
                   QStringLiteral("Error during selecting version. Cannot prepare query"),
                   QStringLiteral("TablesDAO: Error during selecting version. Cannot execute query")))
        return false;
    if (query.next())
        version = query.value(0).toString();
    return true;
}

bool TablesDAO::checkSchemaVersion(QSharedPointer<SqlConnection> connection)
{
    connection = tablesOrOwn(connection);
    if (!checkSchemaTable(QStringLiteral("VERSION"), connection))
        return false;
    QString version;
    if (!selectVersion(version, connection)) {
        logError() << "Can't get current version of database schema during some error.";
        return false;
    }
    if (version != ApplicationInfo::schemaVersion()) {
        logError() << "The version of database and executable do not match. Please make sure that the database "
                      "schema is updated to the latest version.";
        return false;
    }
    return true;
}

bool TablesDAO::collectStatistics(Statistics& statistics, QSharedPointer<SqlConnection> connection)
{
    connection = tablesOrOwn(connection);
    if (!connection->isOpen()) {
        logError(LogModuleTag::Storage)
            << "TablesDAO: collecting statistics failed. Cannot get connection (no connection)";
        return false;
    }
    const QString failure = QStringLiteral("TablesDAO: collecting statistics failed. Cannot execute query");
    QSqlQuery query(connection->database());
    if (!tablesRun(
            query, *connection,
            QStringLiteral("SELECT(SELECT COUNT(*) FROM DICOM_STUDIES) AS STUDIES_COUNT,(SELECT COUNT(*) FROM "
                           "DICOM_SERIES) AS SERIES_COUNT,(SELECT COUNT(*) FROM DICOM_OBJECTS) AS OBJECTS_COUNT,"
                           "(SELECT COUNT(*) FROM DICOM_REQUESTED_PROC) AS RP_COUNT,(SELECT COUNT(*) FROM "
                           "DICOM_SCHEDULED_PROC_STEP) AS SPS_COUNT,(SELECT COUNT(*) FROM DICOM_MPPS) AS MPPS_COUNT;"),
            failure, failure))
        return false;
    if (!query.next())
        return true;
    const SqlColumns row(query);
    const auto count = [&row](const char* column) { return row.value(column).toLongLong(); };
    statistics.studies = count("STUDIES_COUNT");
    statistics.series = count("SERIES_COUNT");
    statistics.objects = count("OBJECTS_COUNT");
    statistics.requestedProcedures = count("RP_COUNT");
    statistics.scheduledSteps = count("SPS_COUNT");
    statistics.performedSteps = count("MPPS_COUNT");
    return true;
}
