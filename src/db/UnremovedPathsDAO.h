#pragma once

#include <QHash>
#include <QString>

// Files and folders whose deletion failed (DICOM_UNREMOVED_PATHS), kept for the garbage collector
// to try again. Each call runs on a pooled connection of its own and commits by itself.
class UnremovedPathsDAO {
public:
    // The same path may be recorded more than once. newId is left as it was on failure.
    static bool insert(const QString& path, int& newId);
    // Sets the entry of every row id to its path; other entries stay. The hash is left as it was
    // on failure.
    static bool selectAll(QHash<int, QString>& paths);
    // True when the statement ran, whether or not the id had a row.
    static bool remove(int id);
};
