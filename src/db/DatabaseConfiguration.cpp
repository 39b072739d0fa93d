#include "db/DatabaseConfiguration.h"

#include "core/logging/LogStream.h"
#include "settings/DatabaseSettings.h"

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
    return connection;
}

bool prepareSession(QSqlDatabase& connection)
{
    if (connection.driverName() != QLatin1String("QMYSQL"))
        return true;
    // The client library speaks utf8mb3 by default, which refuses 4-byte characters.
    QSqlQuery names(connection);
    return names.exec(QStringLiteral("SET NAMES utf8mb4"));
}

}
