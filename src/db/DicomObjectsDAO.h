#pragma once

#include "db/DbResult.h"
#include "dicom/records/AttributeMap.h"
#include "dicom/records/DicomObject.h"
#include "dicom/records/RecordList.h"

#include <QHash>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <memory>

class SqlConnection;

// The object rows of the index (DICOM_OBJECTS), on the caller's connection (inside its transaction
// when it has one).
class DicomObjectsDAO {
public:
    // Needs the object's series and storage device rows; the new row id is not read back. An object
    // without a SOP Instance UID is a failure.
    static DbStatus insert(SqlConnection& connection, const DicomObject& object);
    // Rewrites the object's attributes by its row id (done also when the id has no row); series and
    // storage device stay.
    static DbStatus update(SqlConnection& connection, const DicomObject& object);
    static DbStatus removeByStorage(SqlConnection& connection, int storageDeviceId);
    // Done also when no object has the UID.
    static DbStatus removeBySopInstanceUid(SqlConnection& connection, const QString& sopInstanceUid);
    static DbResult<int> countBySeriesId(SqlConnection& connection, int seriesId);
    // Not found when the object is not indexed.
    static DbResult<int> findIdByUid(SqlConnection& connection, const QString& sopInstanceUid);
    // The object with a series known by its row id and its storage device; not found when the UID
    // is not indexed.
    static DbResult<std::unique_ptr<DicomObject>> selectBySopInstanceUid(SqlConnection& connection,
                                                                         const QString& sopInstanceUid);

    // Selections of many objects, each joined with its series, study and storage device rows; every
    // object handed out owns a new series, study and storage device, so its file path can be built.
    // An empty list when nothing matches.

    // The object select with three places: %1 the condition, %2 the ordering, %3 the paging. Its
    // rows are read by JoinedObjectRows with the numbers as stored.
    static const QString& baseSelectQuery();

    // One page of the objects matching study, series and object keys, in series number, series,
    // object number and object order.
    static DbResult<RecordList<DicomObject>> find(SqlConnection& connection, const AttributeMap& conditions, bool fuzzy,
                                                  uint limit, uint offset);
    // The same page with every study and series attribute of each object.
    static DbResult<RecordList<DicomObject>> searchInstances(SqlConnection& connection, const AttributeMap& conditions,
                                                             bool fuzzy, uint limit, uint offset);
    // The objects of the series named by the Series Instance UID key or of the study named by the
    // Study Instance UID key that match every study, series and object key of the map (a Patient ID
    // of another patient or the UID of another study matches none), in the order of find (instance
    // numbers as numbers); a SOP Instance UID key (one UID or a backslash-separated list, each
    // compared exactly) keeps only the objects it names. A failure when neither the series nor the
    // study key names its UIDs without wildcards.
    static DbResult<RecordList<DicomObject>> selectByUid(SqlConnection& connection, const AttributeMap& keys);
    // Whether the keys name the series or the study of the objects as selectByUid needs them.
    static bool namesParent(const AttributeMap& keys);
    // The objects of the studies (level 1), series (2) or objects (3) of the UIDs, in no order. Any
    // other level is a failure: it would select every object of the archive.
    static DbResult<RecordList<DicomObject>> selectByUids(SqlConnection& connection, int level,
                                                          const QStringList& uids);
    // The objects of every study of the patients with these Patient IDs (compared exactly), in no order.
    static DbResult<RecordList<DicomObject>> selectByPatientIds(SqlConnection& connection,
                                                                const QStringList& patientIds);
    // The objects of the UIDs, by UID.
    static DbResult<QHash<QString, QSharedPointer<DicomObject>>>
    selectBySopInstanceUids(SqlConnection& connection, const QStringList& sopInstanceUids);
    // The objects of one study (level 1), series (2) or object (3) row id; other levels are a failure.
    static DbResult<RecordList<DicomObject>> selectById(SqlConnection& connection, int level, int id);
    // One object with its study, series and storage path; the series and study UIDs narrow the
    // selection only when both are given. Not found when nothing matches.
    static DbResult<QSharedPointer<DicomObject>> selectWithFullPath(SqlConnection& connection,
                                                                    const QString& sopInstanceUid,
                                                                    const QString& seriesUid, const QString& studyUid);

    // The file path select with one place for the condition.
    static const QString& pathSelectQuery();
    // The file paths of objects. An object without one (no storage path, a refused unsafe path) is
    // left out with a WARN line.
    // The paths of the objects for which the condition holds with the row id bound to ":id".
    static DbResult<QStringList> selectPathsForId(SqlConnection& connection, const QString& condition, int id);
    static DbResult<QStringList> selectPathsByStorage(SqlConnection& connection, int storageDeviceId);
    static DbResult<QStringList> selectPathsByStudyUid(SqlConnection& connection, const QString& studyUid);
    static DbResult<QStringList> selectPathsBySeriesId(SqlConnection& connection, int seriesId);
    static DbResult<QStringList> selectPathsBySeriesUid(SqlConnection& connection, const QString& seriesUid);
};
