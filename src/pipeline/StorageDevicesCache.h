#pragma once

#include "dicom/records/RecordList.h"
#include "dicom/records/StorageDevice.h"

#include <QMutex>

#include <memory>
#include <optional>

// The enabled storages as their table lists them, read once and then kept: the store road asks
// for one with every object. The table is read again after refresh(), which the free-space checker
// calls once it has recorded the free space and the store pipeline calls when it is rebuilt after
// a change of settings, and after a choice that found no storage with room.
class StorageDevicesCache {
public:
    // The first enabled storage whose stored free space exceeds the object's size plus the free
    // space to keep ("dicom/free_disk_space_limit"); the returned record's free space has that
    // reserve taken off. Null when no storage has room or the table can't be read.
    std::unique_ptr<StorageDevice> choose(int sizeInMegabytes);
    // The table is read again for the next choice.
    void refresh();

private:
    QMutex m_mutex;
    // None until read, and again after a refresh.
    std::optional<RecordList<StorageDevice>> m_enabled;
};
