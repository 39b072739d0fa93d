#pragma once

#include "db/DbResult.h"

#include <QString>
#include <QStringList>
#include <QVariant>

class SqlConnection;

// Removes one series from the index, and its study with it when no other series is left, in one
// transaction. The series row and then the study row are locked first, so a store that is adding
// an object or a series to them either committed before (its file is in the path list, or its
// series keeps the study) or waits and then finds its parent gone and fails, never leaving a file
// the index forgot or a row whose parent was cascaded away. A deadlock with such a store runs the
// removal again.
class SeriesRemoval {
public:
    struct Removed {
        // The files of the removed objects, for the caller to delete.
        QStringList paths;
        bool studyRemoved = false;
    };

    // Not found without the series.
    static DbResult<Removed> remove(SqlConnection& connection, const QString& seriesUid);
    // The same for the series of this row id.
    static DbResult<Removed> removeById(SqlConnection& connection, int seriesId);

private:
    // Which series to remove: a condition on DICOM_SERIES over the place ":key", and its value.
    struct Key {
        QString condition;
        QVariant value;
    };
    struct Locked {
        int id = -1;
        int studyId = -1;
    };

    static DbResult<Removed> removeByKey(SqlConnection& connection, const Key& key);
    static DbResult<Removed> removeInTransaction(SqlConnection& connection, const Key& key);
    static DbResult<Locked> lockSeries(SqlConnection& connection, const Key& key);
    static DbResult<bool> removeEmptyStudy(SqlConnection& connection, int studyId);
};
