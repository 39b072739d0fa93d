#include "db/UnremovedPathsDAO.h"

#include "core/logging/LogStream.h"
#include "db/DAOUtils.h"
#include "db/DatabaseSettings.h"
#include "db/SqlColumns.h"
#include "db/SqlConnection.h"
#include "db/SqlQueryRunners.h"

bool UnremovedPathsDAO::insert(const QString& path, int& newId)
{
    // PostgreSQL reports the new id through RETURNING; the MySQL driver knows it without.
    const bool postgres = DatabaseSettings::instance()->driverName() == QLatin1String("QPSQL");
    const QString sql = QStringLiteral("INSERT INTO DICOM_UNREMOVED_PATHS (PATH) VALUES (:path) %1")
                            .arg(postgres ? QStringLiteral(" RETURNING ID") : QString());
    // Held until the id is read: the PostgreSQL driver asks the connection for it.
    auto connection = QSharedPointer<SqlConnection>::create();
    QSqlQuery query;
    if (!executeNamedQuery(sql, QStringLiteral("inserting unremoved path"), {{QStringLiteral(":path"), path}}, query,
                           connection))
        return false;
    newId = query.lastInsertId().toInt();
    logTrace() << "UnremovedPathsDAO: insert to table is done. UnremovedPathId is " << newId;
    return true;
}

bool UnremovedPathsDAO::selectAll(QHash<int, QString>& paths)
{
    const char* failed = "UnremovedPathsDAO: Error during selecting unremoved path. Can not execute query";
    QHash<int, QString> read;
    const DAOUtils::RowReader reader = [&read, failed](SqlConnection& connection) {
        return DAOUtils::readRows(connection, failed,
                                  [&read](const SqlColumns& row) { read.insert(row.at(0).toInt(), row.at(1).toString()); });
    };
    if (!DAOUtils::runOwnStatement(QStringLiteral("SELECT  ID,  PATH FROM  DICOM_UNREMOVED_PATHS "),
                                   {"UnremovedPathsDAO: Error during selecting unremoved path. Cannot open connection",
                                    failed},
                                   DAOUtils::QueryBinder(), reader))
        return false;
    paths.insert(read);
    return true;
}

bool UnremovedPathsDAO::remove(int id)
{
    if (!DAOUtils::runOwnStatement(QStringLiteral("DELETE FROM DICOM_UNREMOVED_PATHS WHERE ID = :id"),
                                   {"UnremovedPathsDAO: Error during removing garbage path. Cannot open connection",
                                    "UnremovedPathsDAO: Error during removing garbage path. Can not execute query"},
                                   DAOUtils::namedBinder({{QStringLiteral(":id"), id}})))
        return false;
    logTrace() << "UnremovedPathsDAO: remove id: " << id << " from table is done.";
    return true;
}
