#pragma once

#include "dicom/RecordList.h"
#include "dicom/StorageDevice.h"

#include <QSharedPointer>

class SqlConnection;

// The storage roots (DICOM_STORAGE_DEVICES). Each call runs on a pooled connection of its own and
// returns true when its statement ran, rows or not; records are appended to the caller's list,
// owned. Lists come in ID order, the order in which the store tries the storages.
class DicomStorageDevicesDAO {
public:
    static bool selectAll(RecordList<StorageDevice>& devices);
    // `device` becomes a new record when the id has a row, and stays as it was otherwise.
    static bool selectById(int id, QSharedPointer<StorageDevice>& device);
    static bool selectEnabled(RecordList<StorageDevice>& devices);
    static bool updateFreeSpace(int id, int freeSpace);
    static bool insert(const StorageDevice& device, int& newId);
    static bool update(const StorageDevice& device);
    // On the caller's connection when one is given.
    static bool remove(const StorageDevice& device, SqlConnection* connection = nullptr);
    // The object rows of the storage, the series and studies they leave empty, and the storage row,
    // in one transaction: all of it or nothing. A failed clean-up of empty series and studies is
    // only logged.
    static bool removeWithObjects(const StorageDevice& device);
};
