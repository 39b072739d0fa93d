/*
 * Records, lists and deletes the rows of DICOM_UNREMOVED_PATHS through SqlStatement on the
 * connection the caller passes in. The row id ties the calls together: insert returns it,
 * selectAll uses it as the key, and remove takes it to delete that one row. A failed statement is
 * passed on as the result, converted to the type the method returns.
 */
#include "db/UnremovedPathsDAO.h"

#include "core/logging/LogStream.h"
#include "db/DatabaseSettings.h"
#include "db/SqlColumns.h"
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"

DbResult<int> UnremovedPathsDAO::insert(SqlConnection& connection, const QString& path)
{
    // PostgreSQL reports the new id through RETURNING; the MySQL driver knows it without.
    const bool postgres = DatabaseSettings::instance()->driverName() == QLatin1String("QPSQL");
    const QString sql = QStringLiteral("INSERT INTO DICOM_UNREMOVED_PATHS (PATH) VALUES (:path) %1")
                            .arg(postgres ? QStringLiteral(" RETURNING ID") : QString());
    // The finished query is needed here because the new id is read from it; execute, as remove
    // uses it, hands back only a status.
    const DbResult<QSqlQuery*> inserted
        = SqlStatement::runKept(connection, sql, SqlStatement::named({{QStringLiteral(":path"), path}}),
                                QStringLiteral("recording an unremoved path"));
    if (!inserted)
        return inserted.passOn<int>();
    const int newId = (*inserted)->lastInsertId().toInt();
    logTrace() << "UnremovedPathsDAO: insert to table is done. UnremovedPathId is " << newId;
    return newId;
}

DbResult<QHash<int, QString>> UnremovedPathsDAO::selectAll(SqlConnection& connection)
{
    const QString attempted = QStringLiteral("selecting unremoved paths");
    const DbResult<QSqlQuery*> selected
        = SqlStatement::run(connection, QStringLiteral("SELECT ID, PATH FROM DICOM_UNREMOVED_PATHS"), {}, attempted);
    if (!selected)
        return selected.passOn<QHash<int, QString>>();
    // Keyed by row id, so a path recorded twice stays as two entries, each removable by itself.
    QHash<int, QString> paths;
    const DbStatus read = SqlStatement::readRows(
        connection, **selected,
        [&paths](const SqlColumns& row) { paths.insert(row.at(0).toInt(), row.at(1).toString()); }, attempted);
    // A failure while reading drops the rows gathered so far, so a caller never takes a partial
    // list for the whole.
    if (!read)
        return read.passOn<QHash<int, QString>>();
    return paths;
}

DbStatus UnremovedPathsDAO::remove(SqlConnection& connection, int id)
{
    const DbStatus removed = SqlStatement::execute(
        connection, QStringLiteral("DELETE FROM DICOM_UNREMOVED_PATHS WHERE ID = :id"),
        SqlStatement::named({{QStringLiteral(":id"), id}}), QStringLiteral("removing an unremoved path"));
    if (removed)
        logTrace() << "UnremovedPathsDAO: remove id: " << id << " from table is done.";
    return removed;
}
