#pragma once

#include "db/DbResult.h"
#include "dicom/records/AttributeMap.h"
#include "dicom/records/DicomObject.h"
#include "dicom/records/RecordList.h"

#include <QHash>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class SqlConnection;

// The object rows of the index (DICOM_OBJECTS). The insert and the update join the caller's
// transaction (or take a connection of their own for a null pointer); the other calls always take
// their own. Each returns true when its statement ran, rows or not.
class DicomObjectsDAO {
public:
    // Needs the object's series and storage device rows; the new row id is not read back.
    static bool insert(const DicomObject* object, QSharedPointer<SqlConnection> connection);
    // Rewrites the object's attributes by its row id; series and storage device stay.
    static bool update(const DicomObject* object, QSharedPointer<SqlConnection> connection);
    static DbStatus removeByStorage(SqlConnection& connection, int storageDeviceId);
    static bool removeBySopInstanceUid(const QString& sopInstanceUid);
    static bool countBySeriesId(int seriesId, int& count);
    // The row id, -1 when the object is not indexed.
    static bool findIdByUid(const QString& sopInstanceUid, int& id);
    // `object` becomes a new object (with a series known by its row id and its storage device) when
    // the UID is indexed, and stays as it was otherwise.
    static bool selectBySopInstanceUid(const QString& sopInstanceUid, std::unique_ptr<DicomObject>& object);

    // Selections of many objects, each joined with its series, study and storage device rows; every
    // object handed out owns a new series, study and storage device, so its file path can be built.
    // Objects are appended to the caller's containers, owned (JoinedObjectRows reads them).

    // The object select with three places: %1 the condition, %2 the ordering, %3 the paging. Its
    // rows are read by JoinedObjectRows with the numbers as stored.
    static const QString& baseSelectQuery();
    // What takes each object of a selection.
    using ObjectTaker = std::function<void(std::unique_ptr<DicomObject>)>;
    // Executes the prepared and bound base select of the connection and hands each row to `take`.
    static bool readObjects(SqlConnection& connection, const ObjectTaker& take);

    // One page of the objects matching study, series and object keys, in series number, series,
    // object number and object order.
    static bool find(const AttributeMap& conditions, RecordList<DicomObject>& objects, bool fuzzy, uint limit,
                     uint offset);
    // The same page with every study and series attribute of each object.
    static bool searchInstances(const AttributeMap& conditions, RecordList<DicomObject>& objects, bool fuzzy,
                                uint limit, uint offset);
    // The objects of the series named by the Series Instance UID key or of the study named by the
    // Study Instance UID key that match every study, series and object key of the map (a Patient ID
    // of another patient or the UID of another study matches none), in the order of find (instance
    // numbers as numbers); a SOP Instance UID key (one UID or a backslash-separated list, each
    // compared exactly) keeps only the objects it names. Fails when neither the series nor the
    // study key names its UIDs without wildcards.
    static bool selectByUid(const AttributeMap& keys, RecordList<DicomObject>& objects);
    // The objects of the studies (level 1), series (2) or objects (3) of the UIDs, in no order. Any
    // other level is refused: it would select every object of the archive.
    static bool selectByUids(int level, const QStringList& uids, RecordList<DicomObject>& objects);
    // The objects of every study of the patients with these Patient IDs (compared exactly), in no order.
    static bool selectByPatientIds(const QStringList& patientIds, RecordList<DicomObject>& objects);
    static bool selectBySopInstanceUids(const QStringList& sopInstanceUids,
                                        QHash<QString, QSharedPointer<DicomObject>>& objects);
    // The objects of one study (level 1), series (2) or object (3) row id; other levels are refused.
    static bool selectById(int level, int id, RecordList<DicomObject>& objects);
    // One object with its study, series and storage path; the series and study UIDs narrow the
    // selection only when both are given. `object` stays as it was when nothing matches.
    static bool selectWithFullPath(const QString& sopInstanceUid, QSharedPointer<DicomObject>& object,
                                   const QString& seriesUid, const QString& studyUid);

    // The file path select with one place for the condition.
    static const QString& pathSelectQuery();
    // The file paths of objects, on the caller's connection (inside its transaction when it has one).
    // An object without one (no storage path, a refused unsafe path) is left out with a WARN line.
    // The paths of the objects for which the condition holds with the row id bound to ":id".
    static DbResult<QStringList> selectPathsForId(SqlConnection& connection, const QString& condition, int id);
    static DbResult<QStringList> selectPathsByStorage(SqlConnection& connection, int storageDeviceId);
    static DbResult<QStringList> selectPathsByStudyUid(SqlConnection& connection, const QString& studyUid);
    static DbResult<QStringList> selectPathsBySeriesId(SqlConnection& connection, int seriesId);
    static DbResult<QStringList> selectPathsBySeriesUid(SqlConnection& connection, const QString& seriesUid);
};
