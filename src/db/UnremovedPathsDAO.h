#pragma once

#include <QString>

// Files and folders whose deletion failed (DICOM_UNREMOVED_PATHS), kept for the garbage collector
// to try again. Each call runs on a pooled connection of its own and commits by itself.
class UnremovedPathsDAO {
public:
    // The same path may be recorded more than once. newId is left as it was on failure.
    static bool insert(const QString& path, int& newId);
};
