#pragma once

#include "db/DbResult.h"
#include "dicom/records/RecordList.h"
#include "dicom/records/StorageDevice.h"

#include <QSharedPointer>

class SqlConnection;

// The storage roots (DICOM_STORAGE_DEVICES), on the caller's connection. Lists come in ID order,
// the order in which the store tries the storages; records are handed out owned.
class DicomStorageDevicesDAO {
public:
    static DbResult<RecordList<StorageDevice>> selectAll(SqlConnection& connection);
    // Not found when the id has no row.
    static DbResult<QSharedPointer<StorageDevice>> selectById(SqlConnection& connection, int id);
    static DbResult<RecordList<StorageDevice>> selectEnabled(SqlConnection& connection);
    static DbStatus updateFreeSpace(SqlConnection& connection, int id, int freeSpace);
    // The new row's id.
    static DbResult<int> insert(SqlConnection& connection, const StorageDevice& device);
    static DbStatus update(SqlConnection& connection, const StorageDevice& device);
    // Done also when the device has no row.
    static DbStatus remove(SqlConnection& connection, const StorageDevice& device);
    // The object rows of the storage, the series and studies they leave empty, and the storage row,
    // in one transaction of its own: all of it or nothing. A failed clean-up of empty series and
    // studies is only logged; a deadlock with a store runs the whole removal again.
    static DbStatus removeWithObjects(SqlConnection& connection, const StorageDevice& device);
};
