/*
 * Sends the objects of a series one after another through the shared pipeline and reduces their
 * outcomes to one status. The number of loaded objects is kept and compared with a fresh count
 * after the loop, and only equal counts let the status be written.
 */
#include "maintenance/CompressionTask.h"

#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "maintenance/CompressionTaskOperationHandler.h"

#include <QElapsedTimer>

#include <algorithm>

// The pipeline is held by reference and must outlive the task.
CompressionTask::CompressionTask(int seriesId, qint64 sequenceNumber, const CompressionTaskOperationHandler& pipeline)
    : MaintenanceTask(seriesId, sequenceNumber), m_pipeline(pipeline)
{
}

void CompressionTask::execute()
{
    log(LogLevel::Debug) << "CompressionTask: compressing series with id " << seriesId();
    QElapsedTimer timer;
    timer.start();
    DbResult<RecordList<DicomObject>> objects = selectSeriesObjects();
    if (!objects) {
        log(LogLevel::Warn) << "CompressionTask: compressing series with id " << seriesId()
                            << " failed cause cannot find images: " << objects.error().text();
        return;
    }
    const int loaded = static_cast<int>(objects->size());
    // The highest outcome wins: 1, 2, 1 gives 2, so one failed object marks the whole series. A
    // series without objects writes this starting value.
    int worst = SeriesCompressionStatus::NotCompressed;
    for (std::unique_ptr<DicomObject>& object : *objects) {
        const ObjectRun run = runPipeline(m_pipeline, QSharedPointer<DicomObject>(object.release()));
        worst = std::max(worst, run.outcome);
    }
    // A count that cannot be read becomes 0, which differs from any non-empty load, so the status
    // stays unwritten then too.
    if (countSeriesObjects().valueOr(0) != loaded) {
        log(LogLevel::Debug) << "CompressionTask: series with id " << seriesId()
                             << " changed during compression; left for the next run";
        return;
    }
    writeSeries([this, worst](SqlConnection& connection) {
        return SeriesDAO::updateCompressedStatus(connection, seriesId(), worst);
    });
    log(LogLevel::Trace) << "CompressionTask: compressing series time: " << timer.elapsed() << " msec";
}
