#pragma once

#include "db/SeriesSelectionSettings.h"
#include "dicom/records/AttributeMap.h"
#include "dicom/records/RecordList.h"
#include "dicom/records/Series.h"

#include <QMap>
#include <QSharedPointer>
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
    // find and selectPageWithStudy read the object count only, which is kept with the series: they
    // read no object row unless an object key asks.

    // `series` becomes a new record when the UID has a row with objects and a status row, and
    // stays as it was otherwise.
    static bool selectByUid(const QString& seriesUid, std::unique_ptr<Series>& series);
    // Every series matching the study, series and object keys, with its status codes; its study
    // knows its Study Instance UID too.
    static bool search(const AttributeMap& conditions, RecordList<Series>& series);
    // Pages of the matching series, in series number and row id order.
    static bool selectPageInStudy(const AttributeMap& conditions, RecordList<Series>& series, bool fuzzy, uint limit,
                                  uint offset);
    // Every series matching the study, series and object keys; its study knows its Study Instance
    // UID too.
    static bool find(const AttributeMap& conditions, RecordList<Series>& series);
    // Pages of the matching series with every study attribute, in series number and row id order.
    static bool selectPageWithStudy(const AttributeMap& conditions, RecordList<Series>& series, bool fuzzy, uint limit,
                                    uint offset);

    // The selections of the maintenance tasks: each appends the row ids of at most its limit of
    // series to `ids` (not cleared first), nothing when its statement fails.

    // Series never uploaded or whose last upload failed for a transient network reason, in row order.
    static bool searchForUpload(const SeriesSelectionSettings& settings, QVector<int>& ids);
    // Series older than the store days (only uploaded ones while the regional archive is on). With
    // store days below 1 nothing is selected and no statement runs: never the whole archive.
    static bool searchForRemove(const SeriesSelectionSettings& settings, QVector<int>& ids);
    // Series with at least one object on the storage device, each once (only uploaded ones while the
    // regional archive is on, unless series not uploaded may be removed too).
    static bool searchForRemoveByStorage(int storageDeviceId, const SeriesSelectionSettings& settings,
                                         QVector<int>& ids);
    // Series not yet compressed, older than the compress-after days and, with store days of 1 or
    // more, younger than the store days (only uploaded ones while the regional archive is on).
    static bool searchForCompression(const SeriesSelectionSettings& settings, QVector<int>& ids);
    // Series indexed by an older program version (below seriesIndexVersion), at most 250.
    static bool searchDeprecated(QVector<int>& ids);

    // Status writes of the maintenance tasks; a series without a status row gives true.
    static bool updateUploadedStatus(int seriesId, int status);
    static bool updateCompressedStatus(int seriesId, int status);
    static bool updateVersion(int seriesId, float version);
    // Every upload (compression) code back to 0.
    static bool resetUploadedFlag();
    static bool resetCompressedFlag();
    // Failed codes back to 0, in the caller's transaction when the connection has one: uploads failed
    // for any reason but a transient network one, compressions that failed.
    static bool resetFailedUploadStatus(QSharedPointer<SqlConnection> connection);
    static bool resetFailedCompressionStatus(QSharedPointer<SqlConnection> connection);
    // The number of series per status code, stored into `summary` (not cleared; a failure leaves it
    // as it was). Uploads failed for a transient network reason count under 0, every other failure
    // under 2.
    static bool uploadedSummary(QMap<int, int>& summary, QSharedPointer<SqlConnection> connection);
    static bool compressedSummary(QMap<int, int>& summary, QSharedPointer<SqlConnection> connection);
};
