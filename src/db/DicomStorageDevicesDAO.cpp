#include "db/DicomStorageDevicesDAO.h"

#include "core/logging/LogStream.h"
#include "db/DAOUtils.h"
#include "db/DatabaseSettings.h"
#include "db/DicomObjectsDAO.h"
#include "db/SqlColumns.h"
#include "db/SqlConnection.h"
#include "db/SqlSavepoint.h"
#include "db/StudyDAO.h"

#include <QSqlQuery>
#include <QVariant>

namespace {

const char* const selectAllMessage = "DicomStorageDevicesDAO: Selecting Storage Devices";

// Appends one record per row; `withEnabled` tells whether the statement selects ENABLED.
bool appendDevices(SqlConnection& connection, RecordList<StorageDevice>& devices, bool withEnabled, const char* failed)
{
    return DAOUtils::readRows(connection, failed, [&devices, withEnabled](const SqlColumns& row) {
        auto device = std::make_unique<StorageDevice>(row.number("ID"), row.text("STORAGE_PATH"));
        device->enabled = withEnabled ? row.number("ENABLED") != 0 : true;
        device->freeSpace = row.number("FREE_SPACE");
        devices.push_back(std::move(device));
    });
}

void bindDevice(QSqlQuery& query, const StorageDevice& device)
{
    query.bindValue(QStringLiteral(":storage_path"), device.storagePath());
    query.bindValue(QStringLiteral(":enabled"), device.enabled ? 1 : 0);
    query.bindValue(QStringLiteral(":free_space"), device.freeSpace);
}

}  // namespace

bool DicomStorageDevicesDAO::selectAll(RecordList<StorageDevice>& devices)
{
    logTrace(LogModuleTag::Storage) << selectAllMessage;
    const DAOUtils::StatementMessages messages{
        "DicomStorageDevicesDAO: Error during selecting Storage Devices. Cannot open connection",
        "DicomStorageDevicesDAO: Error during selecting Storage Devices. Can not execute query"};
    return DAOUtils::runOwnStatement(
        QStringLiteral("SELECT ID, STORAGE_PATH, ENABLED, FREE_SPACE FROM DICOM_STORAGE_DEVICES ORDER BY ID"), messages,
        {}, [&](SqlConnection& connection) { return appendDevices(connection, devices, true, messages.failed); });
}

bool DicomStorageDevicesDAO::selectById(int id, QSharedPointer<StorageDevice>& device)
{
    logTrace(LogModuleTag::Storage) << "DicomStorageDevicesDAO: Selecting Storage Device by ID " << id;
    return DAOUtils::runOwnStatement(
        QStringLiteral("SELECT STORAGE_PATH, ENABLED, FREE_SPACE FROM DICOM_STORAGE_DEVICES WHERE ID = :id"),
        {"DicomStorageDevicesDAO: Error during selecting Storage Device. Cannot open connection",
         "DicomStorageDevicesDAO: Error during selecting Storage Device. Can not execute query"},
        [id](QSqlQuery& query) { query.bindValue(QStringLiteral(":id"), id); },
        [id, &device](SqlConnection& connection) {
            QSqlQuery& query = connection.query();
            if (!query.next())
                return true;
            const SqlColumns row(query);
            device = QSharedPointer<StorageDevice>::create(id, row.text("STORAGE_PATH"));
            device->enabled = row.number("ENABLED") != 0;
            device->freeSpace = row.number("FREE_SPACE");
            return true;
        });
}

bool DicomStorageDevicesDAO::selectEnabled(RecordList<StorageDevice>& devices)
{
    logTrace(LogModuleTag::Storage) << selectAllMessage;
    const DAOUtils::StatementMessages messages{
        "DicomStorageDevicesDAO: Error during selecting enabled Storage Devices. Cannot open connection",
        "DicomStorageDevicesDAO: Error during selecting enabled Storage Devices. Can not execute query"};
    return DAOUtils::runOwnStatement(
        QStringLiteral("SELECT ID, STORAGE_PATH, FREE_SPACE FROM DICOM_STORAGE_DEVICES WHERE ENABLED = 1 ORDER BY ID"),
        messages, {},
        [&](SqlConnection& connection) { return appendDevices(connection, devices, false, messages.failed); });
}

bool DicomStorageDevicesDAO::updateFreeSpace(int id, int freeSpace)
{
    logTrace(LogModuleTag::Storage) << "DicomStorageDevicesDAO: Updating Storage Device free size";
    return DAOUtils::runOwnStatement(
        QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = :free_space WHERE ID = :id"),
        {"DicomStorageDevicesDAO: Error during updating Storage Device free size. Cannot open connection",
         "DicomStorageDevicesDAO: Error during updating Storage Device free size. Can not execute query"},
        [id, freeSpace](QSqlQuery& query) {
            query.bindValue(QStringLiteral(":free_space"), freeSpace);
            query.bindValue(QStringLiteral(":id"), id);
        });
}

bool DicomStorageDevicesDAO::insert(const StorageDevice& device, int& newId)
{
    logTrace(LogModuleTag::Storage) << "DicomStorageDevicesDAO: Inserting DicomStorageDevice";
    const QString idValue = DAOUtils::autoIncrementValue(DatabaseSettings::instance()->driverName(),
                                                         QStringLiteral("DICOM_STORAGE_DEVICES"));
    const QString sql = QStringLiteral(
                            "INSERT INTO DICOM_STORAGE_DEVICES (  ID,  STORAGE_PATH,  ENABLED,  FREE_SPACE) VALUES ( "
                            "%1, :storage_path, :enabled, :free_space)")
                            .arg(idValue);
    return DAOUtils::runOwnStatement(
        sql,
        {"DicomStorageDevicesDAO: Error during inserting new Storage Device. Cannot open connection",
         "DicomStorageDevicesDAO: Error during inserting new Storage Device. Can not execute query"},
        [&device](QSqlQuery& query) { bindDevice(query, device); },
        [&newId](SqlConnection& connection) {
            newId = connection.query().lastInsertId().toInt();
            if (newId == 0) {
                DAOUtils::logError(
                    "DicomStorageDevicesDAO: Error during insertion Storage Device. Can't get last inserted id",
                    &connection);
                return false;
            }
            logDebug(LogModuleTag::Storage) << "DicomStorageDevicesDAO: Storage Device inserted";
            return true;
        });
}

bool DicomStorageDevicesDAO::update(const StorageDevice& device)
{
    logTrace(LogModuleTag::Storage) << "Updating DicomStorageDevice";
    return DAOUtils::runOwnStatement(
        QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET  STORAGE_PATH = :storage_path,  ENABLED = :enabled,  "
                       "FREE_SPACE = :free_space WHERE ID = :id"),
        {"DicomStorageDevicesDAO: Error while updating Storage Device. Cannot open connection",
         "DicomStorageDevicesDAO: Error while updating Storage Device. Can not execute query"},
        [&device](QSqlQuery& query) {
            bindDevice(query, device);
            query.bindValue(QStringLiteral(":id"), device.id);
        });
}

bool DicomStorageDevicesDAO::remove(const StorageDevice& device, SqlConnection* connection)
{
    logTrace(LogModuleTag::Storage) << "DicomStorageDevicesDAO: Removing DicomStorageDevice";
    return DAOUtils::runStatementOn(
        connection, QStringLiteral("DELETE FROM DICOM_STORAGE_DEVICES WHERE ID = :id"),
        {"DicomStorageDevicesDAO: Error while removing Storage Device. Cannot open connection",
         "DicomStorageDevicesDAO: Error while removing Storage Device. Can not execute query"},
        [&device](QSqlQuery& query) { query.bindValue(QStringLiteral(":id"), device.id); });
}

bool DicomStorageDevicesDAO::removeWithObjects(const StorageDevice& device)
{
    SqlConnection connection;
    if (!connection.isOpen() || !connection.transaction()) {
        DAOUtils::logError("DicomStorageDevicesDAO: Error while removing Storage Device. Cannot begin transaction",
                           &connection);
        return false;
    }
    if (!DicomObjectsDAO::removeByStorage(device.id, &connection))
        return false;
    {
        // A failed clean-up must not abort the transaction the storage row is removed in.
        SqlSavepoint savepoint(connection);
        if (StudyDAO::removeEmpty(&connection))
            savepoint.release();
        else
            logWarn(LogModuleTag::Http) << "Error cleaning empty series and studies";
    }
    return remove(device, &connection) && connection.commit();
}
