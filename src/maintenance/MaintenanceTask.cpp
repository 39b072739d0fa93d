/*
 * Holds what the per-series jobs have in common: the guarded entry point, the run of one object's
 * pipeline and short database accesses for the series. The pool calls run, which hands over to the
 * subclass's execute; that in turn uses the helpers below. Each database helper takes a connection
 * of its own and gives it back on return.
 */
#include "maintenance/MaintenanceTask.h"

#include "db/DAOUtils.h"
#include "db/DicomObjectsDAO.h"
#include "db/SqlConnection.h"
#include "db/TransactionRetry.h"
#include "maintenance/MaintenanceTaskContextData.h"
#include "pipeline/OperationHandler.h"

#include <exception>

MaintenanceTask::MaintenanceTask(int seriesId, qint64 sequenceNumber)
    : m_seriesId(seriesId), m_sequenceNumber(sequenceNumber)
{
    // The pool deletes the task after run, so a queued pointer must not be used afterwards.
    setAutoDelete(true);
}

void MaintenanceTask::run()
{
    // An exception leaving run would reach the pool's thread and terminate the process.
    try {
        execute();
    } catch (const std::exception& error) {
        log(LogLevel::Error) << "MaintenanceTask: task for Series with ID " << m_seriesId
                             << " failed: " << error.what();
    } catch (...) {
        log(LogLevel::Error) << "MaintenanceTask: task for Series with ID " << m_seriesId << " failed";
    }
}

LogStream MaintenanceTask::log(LogLevel level) const
{
    return LogStream(level, m_sequenceNumber, LogModuleTag::ServerCore);
}

MaintenanceTask::ObjectRun MaintenanceTask::runPipeline(const OperationHandler& pipeline,
                                                        const QSharedPointer<DicomObject>& object)
{
    MaintenanceTaskContextData data;
    data.object = object;
    QVariant context = MaintenanceTaskContextData::toVariant(data);
    const bool succeeded = pipeline.execute(context).succeeded;
    // The status is read back from the variant because the commands replace its content, while the
    // local data stays as it was filled here.
    return {succeeded ? objectSucceeded : objectFailed, MaintenanceTaskContextData::fromVariant(context).status};
}

// The write can be called more than once, so it must give the same result when repeated after a
// rollback.
bool MaintenanceTask::writeSeries(const std::function<DbStatus(SqlConnection&)>& write) const
{
    SqlConnection connection;
    const DbStatus written = TransactionRetry::run(connection, write);
    if (!written)
        log(LogLevel::Warn) << "MaintenanceTask: cannot write the rows of series " << m_seriesId << ": "
                            << written.error().text();
    return bool(written);
}

DbResult<RecordList<DicomObject>> MaintenanceTask::selectSeriesObjects() const
{
    SqlConnection connection;
    return DicomObjectsDAO::selectById(connection, UidListLevel::Series, m_seriesId);
}

DbResult<int> MaintenanceTask::countSeriesObjects() const
{
    SqlConnection connection;
    return DicomObjectsDAO::countBySeriesId(connection, m_seriesId);
}
