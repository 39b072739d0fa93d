#pragma once

#include "db/DbResult.h"
#include "dicom/records/DicomObject.h"

#include <QString>

#include <memory>

class SqlConnection;

// What the index holds for the UIDs of one received object: the study row, the series row (with
// its study's row id and its maintenance status) and the object row (with its series' row id and
// its storage device), each null when the UID has no row. The series' study and the object's
// series are known by their row ids only, so that the caller sees when they are not the rows of
// the other UIDs.
struct IndexedObjectRows {
    std::unique_ptr<Study> study;
    std::unique_ptr<Series> series;
    std::unique_ptr<DicomObject> object;
};

// The store pipeline's look-up of a received object in the index.
class StoreIndexDAO {
public:
    // One statement, so the three rows come from one snapshot of the index.
    static DbResult<IndexedObjectRows> selectRows(SqlConnection& connection, const QString& studyUid,
                                                  const QString& seriesUid, const QString& sopInstanceUid);
    // The object row of a new object of an indexed series, in one statement that is its own
    // transaction. The row is written only when the index agrees with the object's records in
    // every fact the look-up would give: the series is indexed under the study's UID, with the
    // study date, Patient ID and modality of the records (which make the file's path), and needs
    // no maintenance flags cleared, and the SOP Instance UID is not indexed yet. The value says
    // whether it was. An object without its study, series or SOP Instance UID is a failure.
    static DbResult<bool> insertIntoIndexedSeries(SqlConnection& connection, const DicomObject& object);
};
