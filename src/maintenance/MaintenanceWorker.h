#pragma once

#include "core/BackgroundThread.h"
#include "db/DbResult.h"
#include "db/ScheduleItem.h"
#include "maintenance/MaintenanceTaskServices.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>

class SqlConnection;

class MaintenanceTask;
class QThreadPool;

// Turns announcements of the scheduler and of the free-space checker into batches of per-series
// tasks on a pool of its own, with a priority per kind. A kind whose batch got series is not
// collected again until an announcement finds the whole pool drained, so repeated announcements
// never queue a series twice.
//
// Between start and stop the object lives on a thread of its own: announcements that come as
// queued calls (the signals of the scheduler and of the free-space checker) collect there.
class MaintenanceWorker : public QObject {
public:
    enum class BatchKind { Upload, Compression, RemoveByAge, UpdateDatabase, RemoveByStorage };

    // The pool gets "workers/thread_count" threads, or the processor count below 1. The tasks run
    // the services given.
    explicit MaintenanceWorker(const MaintenanceTaskServices& services);
    ~MaintenanceWorker() override;

    void start();
    // Stops processing on the worker's thread, then ends the thread.
    void stop();

    // A batch of the announced type, when the type is switched on and no batch of it may still run.
    void startTasks(ScheduleItem::TaskType type);
    // A batch of series with objects on the storage, unless a removal batch may still run.
    void startRemoveByStorageTasks(int storageId);
    // No batch starts any more; queued tasks are dropped, running ones waited for.
    void stopProcessing();
    // From the start of stopProcessing on, with the queue already dropped.
    bool isStopping();

    int threadCount() const;

protected:
    // The task for one series of a batch; the pool owns and deletes it.
    virtual MaintenanceTask* createTask(BatchKind kind, int seriesId, qint64 sequenceNumber) const;

private:
    struct Batch {
        BatchKind kind;
        int gate;  // ServerState::TaskTypeFlags bit that must be set, 0 for none
        bool& running;
        int priority;
        std::function<DbResult<QVector<int>>(SqlConnection&)> select;
        QString logTail;
    };

    bool acceptsAnnouncement();
    void collectUploadTasks();
    void collectCompressionTasks();
    void collectRemoveTasks();
    void collectUpdateDatabaseTasks();
    void collect(const Batch& batch);
    static QVector<int> selectBatch(const Batch& batch);

    const MaintenanceTaskServices m_services;
    QMutex m_mutex;
    QThreadPool* m_pool;
    bool m_stopping = false;
    bool m_uploadRunning = false;
    bool m_compressionRunning = false;
    // Shared by removal by age and removal by storage.
    bool m_removeRunning = false;
    bool m_updateDatabaseRunning = false;
    BackgroundThread m_thread;
};
