#pragma once

#include "db/DbResult.h"
#include "db/SeriesSelectionSettings.h"
#include "dicom/records/AttributeMap.h"
#include "dicom/records/RecordList.h"
#include "dicom/records/Series.h"

#include <QMap>
#include <QString>
#include <QVector>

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
    AssociationRejected = 4,
    NoAcceptedContext = 5,
    OutOfResources = 6,  // the archive answered 0xA7xx
    ObjectError = 7,  // the archive answered 0xA9xx or 0xCxxx
    CommitmentFailed = 8,
};
}

// Compression of a series, as kept in SERIES_STATUSES.COMPRESSED; the compression task writes its
// own result codes besides these.
namespace SeriesCompressionStatus {
enum Code : qint8 {
    NotCompressed = 0,
    Compressed = 1,  // every object converted or needing no conversion
    Failed = 2,
};
}

// The indexing version written into the status row of every series this program indexes; rows with
// a smaller version are re-indexed. Bound as a 32-bit float.
constexpr float seriesIndexVersion = 2.11f;

// The series rows (DICOM_SERIES) with their status rows (SERIES_STATUSES), on the caller's
// connection and in its transaction when it has one.
class SeriesDAO {
public:
    // Inserts the series with its status row (in a transaction of its own unless the caller has
    // one), or finds the row another association stored first: the series then takes that row's id
    // and modality. The value tells whether this call made the row. A series without its UID is a
    // failure.
    static DbResult<bool> insert(SqlConnection& connection, Series& series);
    // Not found without a row.
    static DbResult<int> findIdByUid(SqlConnection& connection, const QString& seriesUid);
    // A series without its UID is a failure.
    static DbStatus update(SqlConnection& connection, const Series& series);
    // Done also without a row.
    static DbStatus removeByUid(SqlConnection& connection, const QString& seriesUid);
    static DbStatus removeById(SqlConnection& connection, int seriesId);
    static DbResult<int> countByStudyId(SqlConnection& connection, int studyId);
    // Not found without a row.
    static DbResult<int> selectParentStudyId(SqlConnection& connection, int seriesId);
    // Both status codes back to 0, when either is set.
    static DbStatus resetFlags(SqlConnection& connection, int seriesId);

    // Series read with the aggregates of their objects: the object count, the frame count and the
    // distinct SOP classes and transfer syntaxes. A series without objects is never found. Each
    // record owns a new study that knows its row id (and, for selectPageWithStudy, every study
    // attribute); SeriesRows reads them.
    // find and selectPageWithStudy read the object count only, which is kept with the series: they
    // read no object row unless an object key asks.

    // The series when the UID has a row with objects and a status row; not found otherwise.
    static DbResult<std::unique_ptr<Series>> selectByUid(SqlConnection& connection, const QString& seriesUid);
    // Every series matching the study, series and object keys, with its status codes; its study
    // knows its Study Instance UID too.
    static DbResult<RecordList<Series>> search(SqlConnection& connection, const AttributeMap& conditions);
    // Pages of the matching series, in series number and row id order.
    static DbResult<RecordList<Series>> selectPageInStudy(SqlConnection& connection, const AttributeMap& conditions,
                                                          bool fuzzy, uint limit, uint offset);
    // Every series matching the study, series and object keys; its study knows its Study Instance
    // UID too.
    static DbResult<RecordList<Series>> find(SqlConnection& connection, const AttributeMap& conditions);
    // Pages of the matching series with every study attribute, in series number and row id order.
    static DbResult<RecordList<Series>> selectPageWithStudy(SqlConnection& connection, const AttributeMap& conditions,
                                                            bool fuzzy, uint limit, uint offset);

    // The selections of the maintenance tasks: each gives the row ids of at most its limit of
    // series.

    // Series never uploaded or whose last upload failed for a transient network reason, in row order.
    static DbResult<QVector<int>> searchForUpload(SqlConnection& connection, const SeriesSelectionSettings& settings);
    // Series older than the store days (only uploaded ones while the regional archive is on). With
    // store days below 1 nothing is selected and no statement runs: never the whole archive.
    static DbResult<QVector<int>> searchForRemove(SqlConnection& connection, const SeriesSelectionSettings& settings);
    // Series with at least one object on the storage device, each once (only uploaded ones while the
    // regional archive is on, unless series not uploaded may be removed too).
    static DbResult<QVector<int>> searchForRemoveByStorage(SqlConnection& connection, int storageDeviceId,
                                                           const SeriesSelectionSettings& settings);
    // Series not yet compressed, older than the compress-after days and, with store days of 1 or
    // more, younger than the store days (only uploaded ones while the regional archive is on).
    static DbResult<QVector<int>> searchForCompression(SqlConnection& connection,
                                                       const SeriesSelectionSettings& settings);
    // Series indexed by an older program version (below seriesIndexVersion), at most 250.
    static DbResult<QVector<int>> searchDeprecated(SqlConnection& connection);

    // Status writes of the maintenance tasks; done also for a series without a status row.
    static DbStatus updateUploadedStatus(SqlConnection& connection, int seriesId, int status);
    static DbStatus updateCompressedStatus(SqlConnection& connection, int seriesId, int status);
    static DbStatus updateVersion(SqlConnection& connection, int seriesId, float version);
    // Every upload (compression) code back to 0.
    static DbStatus resetUploadedFlag(SqlConnection& connection);
    static DbStatus resetCompressedFlag(SqlConnection& connection);
    // Failed codes back to 0: uploads failed for any reason but a transient network one,
    // compressions that failed.
    static DbStatus resetFailedUploadStatus(SqlConnection& connection);
    static DbStatus resetFailedCompressionStatus(SqlConnection& connection);
    // The number of series per status code. Uploads failed for a transient network reason count
    // under 0, every other failure under 2.
    static DbResult<QMap<int, int>> uploadedSummary(SqlConnection& connection);
    static DbResult<QMap<int, int>> compressedSummary(SqlConnection& connection);
};
