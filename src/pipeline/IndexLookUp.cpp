#include "pipeline/IndexLookUp.h"

#include "core/logging/LogStream.h"
#include "db/SqlConnection.h"
#include "db/StoreIndexDAO.h"
#include "pipeline/StoreDicomFileContextData.h"

namespace {

int parentStudyId(const Series& series)
{
    return series.study ? series.study->id : -1;
}

// A stored object belongs to the file's series, a stored series to the file's study; otherwise
// the file would be indexed under rows that name other UIDs.
bool agreesWithIndex(const IndexedObjectRows& rows)
{
    if (rows.object && (!rows.series || rows.object->series->id != rows.series->id))
        return false;
    return !rows.series || (rows.study && parentStudyId(*rows.series) == rows.study->id);
}

// Indexed rows with their ids, the file's records for the rest. A stored object takes the file's
// attributes, so that a replaced file's row is rewritten with them.
void takeIndexedRows(DicomObject& object, IndexedObjectRows& rows)
{
    Series& fileSeries = *object.series;
    std::unique_ptr<Study> study = rows.study ? std::move(rows.study) : std::move(fileSeries.study);
    std::unique_ptr<Series> series = rows.series ? std::move(rows.series) : std::move(object.series);
    series->study = std::move(study);
    object.series = std::move(series);
    if (rows.object) {
        object.id = rows.object->id;
        object.storageDevice = std::move(rows.object->storageDevice);
    }
}

}  // namespace

CommandResult IndexLookUp::resolve(StoreDicomFileContextData& data)
{
    DicomObject& object = *data.object;
    const Series& series = *object.series;
    // The connection goes back to the pool once the rows are read.
    DbResult<IndexedObjectRows> read = [&] {
        SqlConnection connection;
        return StoreIndexDAO::selectRows(connection, series.study->studyInstanceUid, series.seriesInstanceUid,
                                         object.sopInstanceUid);
    }();
    if (!read) {
        logWarn(LogModuleTag::StoreService)
            << " LoadIncomingDicomObjectCommand: the index cannot be read: " << read.error().text();
        return CommandResult::fail();
    }
    IndexedObjectRows rows = std::move(read).value();
    if (!agreesWithIndex(rows)) {
        logWarn(LogModuleTag::StoreService)
            << " LoadIncomingDicomObjectCommand: study, series and object are inconsistent."
            << " The image " << (rows.object ? rows.object->sopInstanceUid : QString()) << " is skipped";
        return CommandResult::fail(FailureReason::ConflictsWithStoredObject);
    }
    takeIndexedRows(object, rows);
    data.indexLookedUp = true;
    return CommandResult::proceed();
}
