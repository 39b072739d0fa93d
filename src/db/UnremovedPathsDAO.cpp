#include "db/UnremovedPathsDAO.h"

#include "core/logging/LogStream.h"
#include "db/DatabaseSettings.h"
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
