#pragma once

#include "dicom/DicomObject.h"

#include <QString>

#include <memory>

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
    // One statement on a connection of its own, so the three rows come from one snapshot of the
    // index. True when the statement ran, rows or not.
    static bool selectRows(const QString& studyUid, const QString& seriesUid, const QString& sopInstanceUid,
                           IndexedObjectRows& rows);
};
