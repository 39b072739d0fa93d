#pragma once

#include "core/logging/LogStream.h"
#include "db/DbResult.h"
#include "dicom/records/DicomObject.h"
#include "dicom/records/RecordList.h"

#include <QRunnable>
#include <QSharedPointer>

#include <functional>

class OperationHandler;
class SqlConnection;

// One maintenance job on one series, run once on a pool thread and deleted by the pool after it
// ran. Subclasses keep everything they find in locals.
class MaintenanceTask : public QRunnable {
public:
    MaintenanceTask(int seriesId, qint64 sequenceNumber);

    // Runs execute(); nothing it throws leaves the task.
    void run() final;

    int seriesId() const { return m_seriesId; }
    qint64 sequenceNumber() const { return m_sequenceNumber; }

    // What came of one object's pipeline.
    static constexpr int objectSucceeded = 1;
    static constexpr int objectFailed = 2;

protected:
    virtual void execute() = 0;

    // A log line of this task, carrying its sequence number.
    LogStream log(LogLevel level) const;

    struct ObjectRun {
        int outcome = objectSucceeded;
        // The context as the pipeline left it (its status, its temporary file).
        quint8 status = 0;
    };
    // Runs the pipeline on a fresh context holding the record.
    static ObjectRun runPipeline(const OperationHandler& pipeline, const QSharedPointer<DicomObject>& object);

    // Runs a write of the series' index rows in a transaction of its own, again after a deadlock
    // with a store or another task; a failure is logged here.
    bool writeSeries(const std::function<DbStatus(SqlConnection&)>& write) const;
    // The objects of the series, each with its series, study and storage device, on a connection
    // given back before they are worked on: their pipelines take connections of their own.
    DbResult<RecordList<DicomObject>> selectSeriesObjects() const;
    // The number of objects the series has now.
    DbResult<int> countSeriesObjects() const;

private:
    int m_seriesId;
    qint64 m_sequenceNumber;
};
