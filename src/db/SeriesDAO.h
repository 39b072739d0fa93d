#pragma once

#include "dicom/AttributeMap.h"
#include "dicom/RecordList.h"
#include "dicom/Series.h"

#include <QSharedPointer>
#include <QString>

#include <memory>

class SqlConnection;

// Upload of a series to the regional archive, as kept in SERIES_STATUSES.UPLOADED. Every code of 2
// or more other than FailedTransientNetwork counts as a failure.
namespace SeriesUploadStatus {
enum Code : qint8 {
    Unknown = 0,  // not yet sent
    Uploaded = 1,
    Failed = 2,
    FailedTransientNetwork = 3,
};
}

// Compression of a series, as kept in SERIES_STATUSES.COMPRESSED; the compression task writes its
// own result codes besides these.
namespace SeriesCompressionStatus {
enum Code : qint8 {
    NotCompressed = 0,
    Failed = 2,
};
}

// The indexing version written into the status row of every series this program indexes; rows with
// a smaller version are re-indexed. Bound as a 32-bit float.
constexpr float seriesIndexVersion = 2.11f;

// The series rows (DICOM_SERIES) with their status rows (SERIES_STATUSES). The calls taking a
// connection join the caller's transaction when it has one, and take a connection of their own for
// a null pointer; the others always take their own. Each returns true when its statements ran.
class SeriesDAO {
public:
    // Inserts the series with its status row, or finds the row another association stored first:
    // the series then takes that row's id and modality.
    // Inserts the series or finds the row another association stored first; `inserted`, when given,
    // tells which.
    static bool insert(Series& series, QSharedPointer<SqlConnection> connection, bool* inserted = nullptr);
    // The plain insert of both rows, in the caller's transaction or in one of its own.
    static bool _insert(Series& series, QSharedPointer<SqlConnection> connection);
    // The row id (-1 without a row or on failure) and the stored modality of a series.
    static int selectSeriesId(const QString& seriesUid, QString& modality, QSharedPointer<SqlConnection> connection);
    static bool findIdByUid(const QString& seriesUid, int& id);
    static bool update(const Series& series);
    static bool removeByUid(const QString& seriesUid);
    static bool removeById(int seriesId);
    static bool countByStudyId(int studyId, int& count);
    static bool selectParentStudyId(int seriesId, int& studyId);
    // Both status codes back to 0, when either is set.
    static bool resetFlags(int seriesId, QSharedPointer<SqlConnection> connection);

    // Series read with the aggregates of their objects: the object count, the frame count and the
    // distinct SOP classes and transfer syntaxes. A series without objects is never found. Each
    // record owns a new study that knows its row id (and, for selectPageWithStudy, every study
    // attribute); records are appended to the caller's list (SeriesRows reads them).

    // `series` becomes a new record when the UID has a row with objects and a status row, and
    // stays as it was otherwise.
    static bool selectByUid(const QString& seriesUid, std::unique_ptr<Series>& series);
    // Every series matching the study, series and object keys, with its status codes; its study
    // knows its Study Instance UID too.
    static bool search(const AttributeMap& conditions, RecordList<Series>& series);
    // Pages of the matching series, in series number and row id order.
    static bool selectPageInStudy(const AttributeMap& conditions, RecordList<Series>& series, bool fuzzy, uint limit,
                                  uint offset);
    static bool selectPageWithStudy(const AttributeMap& conditions, RecordList<Series>& series, bool fuzzy, uint limit,
                                    uint offset);
};
