#pragma once

#include "db/DbResult.h"

#include <QHash>
#include <QString>

class SqlConnection;

// Files and folders whose deletion failed (DICOM_UNREMOVED_PATHS), kept for the garbage collector
// to try again. Each statement commits by itself unless the connection is in a transaction.
class UnremovedPathsDAO {
public:
    // The new row's id. The same path may be recorded more than once.
    static DbResult<int> insert(SqlConnection& connection, const QString& path);
    // Every path by its row id.
    static DbResult<QHash<int, QString>> selectAll(SqlConnection& connection);
    // Done whether or not the id had a row.
    static DbStatus remove(SqlConnection& connection, int id);
};
