#pragma once

#include "db/DbResult.h"

#include <QString>
#include <QStringList>

class SqlConnection;

// Removes one study from the index with its series and objects, in one transaction that also reads
// the files of the removed objects. The study's series rows, then the study row, then its series
// once more are locked first (the order the series removal takes), so a store adding an object or
// a series to the study either committed before (its file is in the path list) or waits and then
// finds its parent gone and fails, never leaving a file the index forgot. A deadlock with such a
// store runs the removal again.
class StudyRemoval {
public:
    // The files of the removed objects, for the caller to delete; not found without a study.
    static DbResult<QStringList> remove(SqlConnection& connection, const QString& studyUid);

private:
    static DbResult<QStringList> removeInTransaction(SqlConnection& connection, const QString& studyUid);
    // Locks the study's series, then the study; gives the study's row id.
    static DbResult<int> lockStudy(SqlConnection& connection, const QString& studyUid);
};
