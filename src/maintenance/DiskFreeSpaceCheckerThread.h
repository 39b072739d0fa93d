#pragma once

#include <QThread>

// Measures the free space of every enabled storage every "storage/disk_free_space_check_frequency"
// seconds, stores it in the storage's row, raises the free-space events once per storage and asks
// for removal by storage when a storage falls below the removal threshold.
class DiskFreeSpaceCheckerThread : public QThread {
    Q_OBJECT
public:
    // One check of all enabled storages.
    void checkStorages();

signals:
    void freeUpStorage(int storageId);

protected:
    void run() override;
};
