#include "db/DatabaseConfiguration.h"

#include "core/logging/LogStream.h"
#include "db/DatabaseSettings.h"

#include <QSqlError>
#include <QSqlQuery>

namespace DatabaseConfiguration {

QSqlDatabase createConnection(const QString& connectionName)
{
    const DatabaseSettings* settings = DatabaseSettings::instance();
    QSqlDatabase connection = QSqlDatabase::addDatabase(settings->driverName(), connectionName);
    if (!connection.isValid()) {
        logError(LogModuleTag::Storage) << "DatabaseConfiguration: Selected driver: " << settings->driverName()
                                        << "; Created connection is invalid: " << connection.lastError().driverText();
        connection = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
        return QSqlDatabase();
    }
    // The MySQL client takes "localhost" as its local socket and ignores the port: always use TCP.
    const bool localMySql = settings->isMySql() && settings->address() == QLatin1String("localhost");
    connection.setDatabaseName(settings->databaseName());
    connection.setHostName(localMySql ? QStringLiteral("127.0.0.1") : settings->address());
    connection.setUserName(settings->user());
    connection.setPassword(settings->password());
    connection.setPort(settings->port());
    // Affected rows count the rows an UPDATE matched, as on PostgreSQL, so that an update that
    // writes an unchanged value is not taken for a missing row.
    if (settings->isMySql())
        connection.setConnectOptions(QStringLiteral("CLIENT_FOUND_ROWS"));
    return connection;
}

bool prepareSession(QSqlDatabase& connection)
{
    if (connection.driverName() != QLatin1String("QMYSQL"))
        return true;
    // The client library speaks utf8mb3 by default, which refuses 4-byte characters. Reads see what
    // other connections committed, as on PostgreSQL: a row another association inserted meanwhile
    // is found after this connection's own insert of it failed.
    QSqlQuery session(connection);
    return session.exec(QStringLiteral("SET NAMES utf8mb4"))
        && session.exec(QStringLiteral("SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED"));
}

}
