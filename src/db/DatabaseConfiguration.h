#pragma once

#include <QSqlDatabase>
#include <QString>

// Registers database connections with the configured driver and parameters.
namespace DatabaseConfiguration {

// A connection registered under the name, not yet open; an empty handle when the driver can't make one.
QSqlDatabase createConnection(const QString& connectionName);

// Session set-up that must follow every open of a connection.
bool prepareSession(QSqlDatabase& connection);

}
