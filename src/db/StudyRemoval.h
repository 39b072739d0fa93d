#pragma once

#include <QString>
#include <QStringList>

class SqlConnection;

// Removes one study from the index with its series and objects, in one transaction that also reads
// the files of the removed objects. The study's series rows, then the study row, then its series
// once more are locked first (the order the series removal takes), so a store adding an object or
// a series to the study either committed before (its file is in the path list) or waits and then
// finds its parent gone and fails, never leaving a file the index forgot.
class StudyRemoval {
public:
    enum class Outcome { Removed, NotFound, Failed };

    struct Result {
        Outcome outcome = Outcome::Failed;
        // The files of the removed objects, for the caller to delete.
        QStringList paths;
    };

    static Result remove(const QString& studyUid);

private:
    // Locks the study's series, then the study; `studyId` becomes the study's row id, -1 when
    // there is no study.
    static bool lockStudy(SqlConnection& connection, const QString& studyUid, int& studyId);
    static bool removeLocked(SqlConnection& connection, int studyId, QStringList& paths);
};
