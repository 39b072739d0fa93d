#pragma once

#include "core/BackgroundThread.h"

#include <QList>
#include <QObject>

class EventSource;
class StorageDevice;
class StoreDicomFileOperationManager;

// Measures the free space of every enabled storage every "storage/disk_free_space_check_frequency"
// seconds, on a thread of its own, stores it in the storage's row, raises the free-space events on
// the event source given once per storage and asks for removal by storage when a storage falls below the removal
// threshold. The store pipeline given reads the storages again after each check.
class DiskFreeSpaceChecker : public QObject {
    Q_OBJECT
public:
    // `storePipeline` and `events` must outlive the checker.
    DiskFreeSpaceChecker(StoreDicomFileOperationManager& storePipeline, EventSource& events);
    ~DiskFreeSpaceChecker() override;

    // A check at once, the storages with room listed in the log, then the periodic checks.
    void start();
    // Waits for a check in progress.
    void stop();

    // One check of all enabled storages. A storage whose volume cannot be queried counts as 0 MiB
    // free: it raises the unavailable event and never asks for removal.
    void checkStorages();

signals:
    void freeUpStorage(int storageId);

private:
    struct Limits;

    void checkAll();
    // True when the storage has more free space than the store limit.
    bool check(const StorageDevice& device, const Limits& limits);
    // The storages with room, as their rows hold it, for the start-up log.
    static void logStorageDevices();

    // The storages whose event of each kind went out: each kind goes once per storage and run.
    StoreDicomFileOperationManager& m_storePipeline;
    EventSource& m_events;
    QList<int> m_runningOutReported;
    QList<int> m_outOfSpaceReported;
    QList<int> m_unavailableReported;
    BackgroundThread m_thread;
};
