#pragma once

#include "db/DbResult.h"
#include "dicom/records/DicomObject.h"
#include "dicom/records/RecordList.h"

#include <QString>
#include <QStringList>

#include <memory>

// Index records for tests, filled with plausible values.
namespace IndexRecords {

std::unique_ptr<Study> study(const QString& uid, const QString& patientId = QStringLiteral("P1"),
                             const QString& patientName = QStringLiteral("DOE^JOHN"));
// A series owning a study that is known by its row id only.
std::unique_ptr<Series> series(int studyId, const QString& uid, const QString& modality = QStringLiteral("CT"));
// An object of a series and a storage device known by their row ids.
std::unique_ptr<DicomObject> object(int seriesId, int deviceId, const QString& uid);

// The study (series) row, made or found on a connection of the call's own; whether it was made.
DbResult<bool> insertStudy(Study& study);
DbResult<bool> insertSeries(Series& series);
// The row id of a series that must be stored; -1 (and a failed expectation) otherwise.
int storedSeriesId(const QString& uid);
// The object row, on a connection of its own.
DbStatus insertObject(const DicomObject& object);

// A storage device row; its id.
int insertDevice(const QString& path = QStringLiteral("/data/storage"));
// A study with one series and `objects` objects, stored one object per transaction as the store
// pipeline does; the study's row id.
int storeStudy(const QString& studyUid, const QString& patientId, const QString& patientName, int deviceId,
               int objects = 1, const QString& modality = QStringLiteral("CT"));

QString uidOf(const Study& study);
QString uidOf(const Series& series);
QString uidOf(const DicomObject& object);

// The records' UIDs in list order.
template <typename Record>
QStringList uids(const RecordList<Record>& records)
{
    QStringList result;
    for (const auto& record : records)
        result << uidOf(*record);
    return result;
}

}  // namespace IndexRecords
