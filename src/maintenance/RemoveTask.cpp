#include "maintenance/RemoveTask.h"

#include "db/SeriesRemoval.h"
#include "db/UnremovedPathsDAO.h"
#include "dicom/FileUtils.h"

#include <QElapsedTimer>

void RemoveTask::execute()
{
    log(LogLevel::Debug) << "RemoveTask: removing series with id " << seriesId();
    QElapsedTimer timer;
    timer.start();
    // Rows first, with the study in the same transaction when this was its last series; files after
    // the commit, so a crash in between leaves files without rows, never rows without files.
    const SeriesRemoval::Result removal = SeriesRemoval::removeById(seriesId());
    if (removal.outcome == SeriesRemoval::Outcome::NotFound) {
        log(LogLevel::Debug) << "RemoveTask: series with id " << seriesId() << " is already removed";
        return;
    }
    if (removal.outcome != SeriesRemoval::Outcome::Removed) {
        log(LogLevel::Warn) << "RemoveTask: removing series with id " << seriesId() << " failed";
        return;
    }
    for (const QString& path : removal.paths) {
        int unremovedId = -1;
        if (!removeFileLogged(path))
            UnremovedPathsDAO::insert(path, unremovedId);
    }
    log(LogLevel::Trace) << "RemoveTask for series " << seriesId() << " execution time: " << timer.elapsed() << " msec";
    log(LogLevel::Info) << "RemoveTask: the series with id " << seriesId() << " removed successfully";
}
