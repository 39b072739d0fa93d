#pragma once

#include "dicom/RecordList.h"
#include "dicom/StorageDevice.h"

#include <QSharedPointer>

// The storage roots (DICOM_STORAGE_DEVICES). Each call runs on a pooled connection of its own and
// returns true when its statement ran, rows or not; records are appended to the caller's list,
// owned.
class DicomStorageDevicesDAO {
public:
    static bool selectAll(RecordList<StorageDevice>& devices);
    // `device` becomes a new record when the id has a row, and stays as it was otherwise.
    static bool selectById(int id, QSharedPointer<StorageDevice>& device);
    static bool selectEnabled(RecordList<StorageDevice>& devices);
    static bool updateFreeSpace(int id, int freeSpace);
    static bool insert(const StorageDevice& device, int& newId);
    static bool update(const StorageDevice& device);
    static bool remove(const StorageDevice& device);
};
