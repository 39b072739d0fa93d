/*
 * Reads and writes the rows of DICOM_STORAGE_DEVICES and removes a device together with its
 * objects. The statements run on the caller's connection, and a failed one comes back as an error
 * result. Both list selects share one row reader, and insert and update share one set of bound
 * values. Removal with objects goes in a fixed order inside a retried transaction: object rows,
 * then the studies and series left empty, then the device row.
 */
#include "db/DicomStorageDevicesDAO.h"

#include "core/logging/LogStream.h"
#include "db/DAOUtils.h"
#include "db/DatabaseSettings.h"
#include "db/DicomObjectsDAO.h"
#include "db/SqlColumns.h"
#include "db/SqlConnection.h"
#include "db/SqlSavepoint.h"
#include "db/SqlStatement.h"
#include "db/StudyDAO.h"
#include "db/TransactionRetry.h"

#include <QSqlQuery>
#include <QVariant>

namespace {

// One record per row; `withEnabled` tells whether the statement selects ENABLED.
DbResult<RecordList<StorageDevice>> selectDevices(SqlConnection& connection, const QString& sql, bool withEnabled,
                                                  const QString& attempted)
{
    const DbResult<QSqlQuery*> selected = SqlStatement::run(connection, sql, {}, attempted);
    if (!selected)
        return selected.passOn<RecordList<StorageDevice>>();
    RecordList<StorageDevice> devices;
    const DbStatus read = SqlStatement::readRows(
        connection, **selected,
        [&devices, withEnabled](const SqlColumns& row) {
            auto device = std::make_unique<StorageDevice>(row.number("ID"), row.text("STORAGE_PATH"));
            // Without ENABLED in the select there is no such column to read. The caller passing
            // false filters on ENABLED = 1, so true is what the row holds.
            device->enabled = withEnabled ? row.number("ENABLED") != 0 : true;
            device->freeSpace = row.number("FREE_SPACE");
            devices.push_back(std::move(device));
        },
        attempted);
    // A read failure drops the devices gathered so far, so a partial list is not taken for the
    // whole one.
    if (!read)
        return read.passOn<RecordList<StorageDevice>>();
    return devices;
}

QHash<QString, QVariant> deviceValues(const StorageDevice& device)
{
    // The keys must match the placeholders of both insert and update. The flag is written as 1 or
    // 0, the form selectEnabled compares with.
    return {{QStringLiteral(":storage_path"), device.storagePath()},
            {QStringLiteral(":enabled"), device.enabled ? 1 : 0},
            {QStringLiteral(":free_space"), device.freeSpace}};
}

// The removal itself, run (again) in the transaction of removeWithObjects.
DbStatus removeDeviceWithObjects(SqlConnection& connection, const StorageDevice& device)
{
    // Objects go first: the clean-up can find a study or series empty only once its object rows
    // are gone. A failure here returns before the device row is touched.
    if (const DbStatus objects = DicomObjectsDAO::removeByStorage(connection, device.id); !objects)
        return objects;
    {
        // A failed clean-up must not abort the transaction the storage row is removed in.
        SqlSavepoint savepoint(connection);
        // The savepoint is released only after success, and its block closes before the device row
        // is deleted. A failed clean-up is just logged, so the removal can still succeed with
        // empty studies or series left behind.
        const DbStatus cleaned = StudyDAO::removeEmpty(connection);
        if (cleaned)
            savepoint.release();
        else
            logWarn(LogModuleTag::Http) << "Error cleaning empty series and studies: " << cleaned.error().text();
    }
    return DicomStorageDevicesDAO::remove(connection, device);
}

}  // namespace

DbResult<RecordList<StorageDevice>> DicomStorageDevicesDAO::selectAll(SqlConnection& connection)
{
    return selectDevices(connection,
                         QStringLiteral("SELECT ID, STORAGE_PATH, ENABLED, FREE_SPACE FROM DICOM_STORAGE_DEVICES "
                                        "ORDER BY ID"),
                         true, QStringLiteral("selecting storage devices"));
}

DbResult<QSharedPointer<StorageDevice>> DicomStorageDevicesDAO::selectById(SqlConnection& connection, int id)
{
    const DbResult<QSqlQuery*> selected = SqlStatement::run(
        connection,
        QStringLiteral("SELECT STORAGE_PATH, ENABLED, FREE_SPACE FROM DICOM_STORAGE_DEVICES WHERE ID = :id"),
        SqlStatement::named({{QStringLiteral(":id"), id}}), QStringLiteral("selecting a storage device"));
    if (!selected)
        return selected.passOn<QSharedPointer<StorageDevice>>();
    QSqlQuery& query = **selected;
    if (!query.next())
        return DbResult<QSharedPointer<StorageDevice>>::notFound();
    const SqlColumns row(query);
    // The select leaves ID out because the caller's id, which matched the row, is used for the
    // record.
    auto device = QSharedPointer<StorageDevice>::create(id, row.text("STORAGE_PATH"));
    device->enabled = row.number("ENABLED") != 0;
    device->freeSpace = row.number("FREE_SPACE");
    return device;
}

DbResult<RecordList<StorageDevice>> DicomStorageDevicesDAO::selectEnabled(SqlConnection& connection)
{
    return selectDevices(connection,
                         QStringLiteral("SELECT ID, STORAGE_PATH, FREE_SPACE FROM DICOM_STORAGE_DEVICES WHERE ENABLED "
                                        "= 1 ORDER BY ID"),
                         false, QStringLiteral("selecting enabled storage devices"));
}

DbStatus DicomStorageDevicesDAO::updateFreeSpace(SqlConnection& connection, int id, int freeSpace)
{
    // Writes this one column, so the path and the enabled flag stay as stored, unlike update,
    // which overwrites all three.
    return SqlStatement::execute(
        connection, QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = :free_space WHERE ID = :id"),
        SqlStatement::named({{QStringLiteral(":free_space"), freeSpace}, {QStringLiteral(":id"), id}}),
        QStringLiteral("updating the free space of a storage device"));
}

DbResult<int> DicomStorageDevicesDAO::insert(SqlConnection& connection, const StorageDevice& device)
{
    const QString attempted = QStringLiteral("inserting a storage device");
    // The expression for the ID column depends on the database driver, so it is put into the SQL
    // text through %1, while the device's own values are bound.
    const QString idValue = DAOUtils::autoIncrementValue(DatabaseSettings::instance()->driverName(),
                                                         QStringLiteral("DICOM_STORAGE_DEVICES"));
    const QString sql = QStringLiteral("INSERT INTO DICOM_STORAGE_DEVICES (ID, STORAGE_PATH, ENABLED, FREE_SPACE) "
                                       "VALUES (%1, :storage_path, :enabled, :free_space)")
                            .arg(idValue);
    const DbResult<QSqlQuery*> inserted
        = SqlStatement::run(connection, sql, SqlStatement::named(deviceValues(device)), attempted);
    if (!inserted)
        return inserted.passOn<int>();
    const int newId = (*inserted)->lastInsertId().toInt();
    // toInt gives 0 when the driver hands back no usable id, so 0 is reported as a failure. The
    // INSERT has already run by then, and undoing it is left to the caller's transaction.
    if (newId == 0)
        return DbError(QSqlError(QString(), QStringLiteral("the new row id is unknown"), QSqlError::StatementError),
                       attempted);
    return newId;
}

DbStatus DicomStorageDevicesDAO::update(SqlConnection& connection, const StorageDevice& device)
{
    // Starts from the values insert binds and adds the row id, which only the WHERE clause uses.
    QHash<QString, QVariant> values = deviceValues(device);
    values.insert(QStringLiteral(":id"), device.id);
    return SqlStatement::execute(connection,
                                 QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET STORAGE_PATH = :storage_path, "
                                                "ENABLED = :enabled, FREE_SPACE = :free_space WHERE ID = :id"),
                                 SqlStatement::named(values), QStringLiteral("updating a storage device"));
}

DbStatus DicomStorageDevicesDAO::remove(SqlConnection& connection, const StorageDevice& device)
{
    // Only the id of the device is used, and object rows are not removed here; removeWithObjects
    // deletes those before it gets to this step.
    return SqlStatement::execute(connection, QStringLiteral("DELETE FROM DICOM_STORAGE_DEVICES WHERE ID = :id"),
                                 SqlStatement::named({{QStringLiteral(":id"), device.id}}),
                                 QStringLiteral("removing a storage device"));
}

DbStatus DicomStorageDevicesDAO::removeWithObjects(SqlConnection& connection, const StorageDevice& device)
{
    // The work may run more than once, so it keeps nothing between runs and uses the connection it
    // is handed.
    return TransactionRetry::run(connection,
                                 [&device](SqlConnection& c) { return removeDeviceWithObjects(c, device); });
}
