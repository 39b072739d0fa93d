#pragma once

#include "dicom/StorageDevice.h"

#include <QSharedPointer>
#include <QVector>

// The storage roots (DICOM_STORAGE_DEVICES). Each call runs on a pooled connection of its own and
// returns true when its statement ran, rows or not; records are appended to the caller's vector
// and belong to the caller.
class DicomStorageDevicesDAO {
public:
    static bool selectAll(QVector<StorageDevice*>& devices);
    // `device` becomes a new record when the id has a row, and stays as it was otherwise.
    static bool selectById(int id, QSharedPointer<StorageDevice>& device);
    static bool selectEnabled(QVector<StorageDevice*>& devices);
    static bool updateFreeSpace(int id, int freeSpace);
    static bool insert(const StorageDevice& device, int& newId);
    static bool update(const StorageDevice& device);
    static bool remove(const StorageDevice& device);
};
