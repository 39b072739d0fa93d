#include "maintenance/RemoveTask.h"

#include "db/SeriesRemoval.h"
#include "db/SqlConnection.h"
#include "core/FileUtils.h"
#include "pipeline/StorageFiles.h"

#include <QElapsedTimer>

void RemoveTask::execute()
{
    log(LogLevel::Debug) << "RemoveTask: removing series with id " << seriesId();
    QElapsedTimer timer;
    timer.start();
    // Rows first, with the study in the same transaction when this was its last series; files after
    // the commit, so a crash in between leaves files without rows, never rows without files.
    // The connection goes back to the pool before the files are removed.
    const DbResult<SeriesRemoval::Removed> removal = [this] {
        SqlConnection connection;
        return SeriesRemoval::removeById(connection, seriesId());
    }();
    if (removal.isNotFound()) {
        log(LogLevel::Debug) << "RemoveTask: series with id " << seriesId() << " is already removed";
        return;
    }
    if (removal.isFailure()) {
        log(LogLevel::Warn) << "RemoveTask: removing series with id " << seriesId()
                            << " failed: " << removal.error().text();
        return;
    }
    for (const QString& path : removal->paths) {
        if (!removeFileLogged(path))
            StorageFiles::recordUnremoved(path);
    }
    log(LogLevel::Trace) << "RemoveTask for series " << seriesId() << " execution time: " << timer.elapsed() << " msec";
    log(LogLevel::Info) << "RemoveTask: the series with id " << seriesId() << " removed successfully";
}
