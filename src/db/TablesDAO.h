#pragma once

#include "db/DbResult.h"

#include <QString>

class SqlConnection;

// The schema gate and the table sizes, on the caller's connection. The program never creates
// tables: before it serves, the database must carry exactly the schema version it was built for.
class TablesDAO {
public:
    // The counts logged at start-up, in this order.
    struct Statistics {
        qint64 studies = 0;
        qint64 series = 0;
        qint64 objects = 0;
        qint64 requestedProcedures = 0;
        qint64 scheduledSteps = 0;
        qint64 performedSteps = 0;
    };

    // Done when a one-row select on the table runs. The name is pasted into the statement: pass
    // constants only.
    static DbStatus checkSchemaTable(SqlConnection& connection, const QString& tableName);
    // The stored version; not found when VERSION has no row.
    static DbResult<QString> selectVersion(SqlConnection& connection);
    // The gate: whether the stored version is the built one. It is where a failure to read the
    // version, or another version, becomes the refusal to serve, so it logs either once.
    static bool checkSchemaVersion(SqlConnection& connection);
    // What this build needs beyond the schema version: the columns that upgrade steps added while
    // the version stayed. Logs each missing column with the upgrade script that adds it, and a
    // failure to look, once per call.
    static bool checkSchemaColumns(SqlConnection& connection);
    // Zero counts when the statement gives no row.
    static DbResult<Statistics> collectStatistics(SqlConnection& connection);
};
