/*
 * Turns an announcement into a batch: it checks that work is still accepted and that the kind is
 * not marked running, selects series ids from the database and queues one task per series on the
 * pool. The kinds differ only in the Batch they fill in; collect does the rest for them all. The
 * running flags tie the announcements together: collect sets them and acceptsAnnouncement clears
 * them once the pool is drained. Stopping sets a flag that turns later announcements away, empties
 * the queue and waits for the running tasks.
 */
#include "maintenance/MaintenanceWorker.h"

#include "core/ProcessStop.h"
#include "core/logging/LogStream.h"
#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "maintenance/CompressionTask.h"
#include "maintenance/MaintenanceSelections.h"
#include "maintenance/RemoveTask.h"
#include "maintenance/UpdateDatabaseEntitiesTask.h"
#include "maintenance/UploadTask.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/ServerState.h"

#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>

#include <atomic>

namespace {

// Higher runs first among queued tasks.
constexpr int removeByStoragePriority = 4;
// The pool orders only waiting tasks by these values; a running task is not interrupted by a
// higher one.
constexpr int uploadPriority = 2;
constexpr int removeByAgePriority = 1;
constexpr int compressionPriority = 0;
constexpr int updateDatabasePriority = 0;
// Series re-read per batch of the index refresh.
constexpr int updateDatabaseLimit = 250;

// Numbers the tasks of the whole process in their log lines; the first task gets 1.
std::atomic<qint64> taskSequence{0};

}  // namespace

MaintenanceWorker::MaintenanceWorker(const MaintenanceTaskServices& services)
    : m_services(services), m_pool(new QThreadPool(this)), m_thread(*this, QStringLiteral("MaintenanceWorker"))
{
    // A setting of 0 on a machine with 8 logical processors gives 8 threads, a setting of 3 gives
    // 3.
    int count = ArchivingAndStorageSettings::instance()->workerThreadCount();
    if (count < 1)
        count = QThread::idealThreadCount();
    m_pool->setMaxThreadCount(count);
    logDebug(LogModuleTag::ServerCore) << "MaintenanceWorker: threads for processing tasks: " << count;
}

int MaintenanceWorker::threadCount() const
{
    return m_pool->maxThreadCount();
}

MaintenanceWorker::~MaintenanceWorker()
{
    // Ends the thread while the pool and the flags it works on still exist.
    stop();
}

void MaintenanceWorker::start()
{
    // No work is passed along, since the worker acts only on the calls that reach it.
    m_thread.start({});
}

void MaintenanceWorker::stop()
{
    m_thread.stop([this] { stopProcessing(); });
}

// The flag and the cleared queue come first, so that the wait covers only tasks already running.
// The wait itself is outside the lock, which keeps isStopping answering meanwhile.
void MaintenanceWorker::stopProcessing()
{
    {
        // Under the lock, so that whoever sees the flag knows the queue is already dropped.
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
        // Removes the tasks not yet started and deletes them, as they are set to auto-delete.
        m_pool->clear();
    }
    // Tasks look at the stop between their items; one still running after the stop's grace is
    // left to the process's end.
    if (!m_pool->waitForDone(ProcessStop::waitLeftMs()))
        ProcessStop::leaveRunning(m_pool->activeThreadCount());
}

bool MaintenanceWorker::isStopping()
{
    QMutexLocker lock(&m_mutex);
    return m_stopping;
}

// Must come before a running flag is read, because the flags are refreshed here. The wait of 0 ms
// only asks whether the pool is idle. If 3 uploads have ended while 200 compressions are still
// queued, the upload flag stays set and a new upload announcement starts nothing. The mutex does
// not cover the running flags, so announcements have to arrive on one thread.
bool MaintenanceWorker::acceptsAnnouncement()
{
    if (isStopping())
        return false;
    // Flags are cleared only here, with nothing running or queued: a kind whose own tasks ended
    // still waits while another kind's batch occupies the pool.
    if (m_pool->waitForDone(0)) {
        m_uploadRunning = false;
        m_compressionRunning = false;
        m_removeRunning = false;
        m_updateDatabaseRunning = false;
    }
    return true;
}

// Dropping an announcement loses nothing lasting: the series stay in the database, and a later
// announcement selects them again.
void MaintenanceWorker::startTasks(ScheduleItem::TaskType type)
{
    if (!acceptsAnnouncement())
        return;
    switch (type) {
    case ScheduleItem::Upload:
        if (!m_uploadRunning)
            collectUploadTasks();
        break;
    case ScheduleItem::Compression:
        if (!m_compressionRunning)
            collectCompressionTasks();
        break;
    case ScheduleItem::Remove:
        if (!m_removeRunning)
            collectRemoveTasks();
        break;
    case ScheduleItem::UpdateDatabase:
        if (!m_updateDatabaseRunning)
            collectUpdateDatabaseTasks();
        break;
    // Types without a batch of their own are ignored.
    default:
        break;
    }
}

void MaintenanceWorker::startRemoveByStorageTasks(int storageId)
{
    if (!acceptsAnnouncement())
        return;
    if (m_removeRunning) {
        logTrace(LogModuleTag::ServerCore) << "MaintenanceWorker: task for rmove already exist";
        return;
    }
    // The gate of 0 lets this batch run whatever task types are scheduled. The storage id is
    // captured by value, so the selection does not depend on the caller's variable.
    collect({BatchKind::RemoveByStorage, 0, m_removeRunning, removeByStoragePriority,
             [storageId](SqlConnection& connection) {
                 return SeriesDAO::searchForRemoveByStorage(connection, storageId,
                                                            MaintenanceSelections::currentSettings());
             },
             QStringLiteral("of remove by storage %1 tasks").arg(storageId)});
}

void MaintenanceWorker::collectUploadTasks()
{
    collect({BatchKind::Upload, ServerState::Upload, m_uploadRunning, uploadPriority,
             [](SqlConnection& connection) {
                 // The settings are read when the selection runs, so each batch follows their
                 // current values.
                 return SeriesDAO::searchForUpload(connection, MaintenanceSelections::currentSettings());
             },
             QStringLiteral("of upload tasks")});
}

void MaintenanceWorker::collectCompressionTasks()
{
    collect({BatchKind::Compression, ServerState::Compression, m_compressionRunning, compressionPriority,
             [](SqlConnection& connection) {
                 return SeriesDAO::searchForCompression(connection, MaintenanceSelections::currentSettings());
             },
             QStringLiteral("of compression tasks")});
}

void MaintenanceWorker::collectRemoveTasks()
{
    // Uses the same flag as removal by storage, because both could pick the same series and queue
    // it twice.
    collect({BatchKind::RemoveByAge, ServerState::Autoremove, m_removeRunning, removeByAgePriority,
             [](SqlConnection& connection) {
                 return SeriesDAO::searchForRemove(connection, MaintenanceSelections::currentSettings());
             },
             QStringLiteral("of remove tasks")});
}

void MaintenanceWorker::collectUpdateDatabaseTasks()
{
    // No gate is checked here, and this selection does not depend on the settings.
    collect({BatchKind::UpdateDatabase, 0, m_updateDatabaseRunning, updateDatabasePriority,
             [](SqlConnection& connection) { return SeriesDAO::searchDeprecated(connection); },
             QStringLiteral("of update database tasks")});
}

// The batch is const, but its running member is a reference to one of the worker's flags, so
// setting it here marks the kind in the worker itself.
void MaintenanceWorker::collect(const Batch& batch)
{
    // A gate is a single bit; if the server state does not have it set, the batch ends before any
    // database access.
    if (batch.gate != 0 && (m_services.state.taskTypeFlags() & batch.gate) == 0)
        return;
    // A failed selection leaves the batch empty; the next announcement retries.
    const QVector<int> ids = selectBatch(batch);
    // Set before the first task is queued. An empty selection leaves the flag clear, so the next
    // announcement may select again at once instead of waiting for the pool to drain.
    if (!ids.isEmpty())
        batch.running = true;
    // The pre-increment on the atomic gives each task a number of its own: starting from 0, a
    // first batch of 3 series gets 1, 2 and 3.
    for (int seriesId : qAsConst(ids))
        m_pool->start(createTask(batch.kind, seriesId, ++taskSequence), batch.priority);
    logTrace(LogModuleTag::ServerCore) << "MaintenanceWorker: collect " << ids.size() << " number " << batch.logTail;
}

// The connection lives only for the selection and is given back before the tasks, which take their
// own, are queued.
QVector<int> MaintenanceWorker::selectBatch(const Batch& batch)
{
    SqlConnection connection;
    DbResult<QVector<int>> selected = batch.select(connection);
    if (selected)
        return std::move(selected).value();
    logWarn(LogModuleTag::ServerCore) << "MaintenanceWorker: cannot select the series " << batch.logTail << ": "
                                      << selected.error().text();
    return {};
}

MaintenanceTask* MaintenanceWorker::createTask(BatchKind kind, int seriesId, qint64 sequenceNumber) const
{
    switch (kind) {
    case BatchKind::Upload:
        return new UploadTask(seriesId, sequenceNumber, m_services.upload, m_services.commitments);
    case BatchKind::Compression:
        return new CompressionTask(seriesId, sequenceNumber, m_services.compression);
    case BatchKind::UpdateDatabase:
        return new UpdateDatabaseEntitiesTask(seriesId, sequenceNumber, m_services.updateDatabase);
    // Both removal kinds leave the switch for the same task; they differ only in how their series
    // were selected and in priority.
    case BatchKind::RemoveByAge:
    case BatchKind::RemoveByStorage:
        break;
    }
    return new RemoveTask(seriesId, sequenceNumber);
}
