#pragma once

#include "dicom/DicomObject.h"

#include <QSharedPointer>
#include <QString>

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
    static bool removeByStorage(int storageDeviceId);
    static bool removeBySopInstanceUid(const QString& sopInstanceUid);
    static bool countBySeriesId(int seriesId, int& count);
    // The row id, -1 when the object is not indexed.
    static bool findIdByUid(const QString& sopInstanceUid, int& id);
    // `object` becomes a new object (with a series known by its row id and its storage device) when
    // the UID is indexed, and stays as it was otherwise.
    static bool selectBySopInstanceUid(const QString& sopInstanceUid, DicomObject*& object);
};
