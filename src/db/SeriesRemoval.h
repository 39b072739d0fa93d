#pragma once

#include <QString>
#include <QStringList>

// Removes one series from the index, and its study with it when no other series is left, in one
// transaction. The series row and then the study row are locked first, so a store that is adding
// an object or a series to them either committed before (its file is in the path list, or its
// series keeps the study) or waits and then finds its parent gone and fails, never leaving a file
// the index forgot or a row whose parent was cascaded away.
class SeriesRemoval {
public:
    enum class Outcome { Removed, NotFound, Failed };

    struct Result {
        Outcome outcome = Outcome::Failed;
        // The files of the removed objects, for the caller to delete.
        QStringList paths;
        bool studyRemoved = false;
    };

    static Result remove(const QString& seriesUid);
    // The same for the series of this row id.
    static Result removeById(int seriesId);
};
