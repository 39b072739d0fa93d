#pragma once

#include <QSharedPointer>
#include <QString>

class SqlConnection;

// The schema gate and the table sizes. The program never creates tables: before it serves, the
// database must carry exactly the schema version it was built for. A null connection makes each
// call take one of its own.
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

    // Whether a one-row select on the table runs. The name is pasted into the statement: pass
    // constants only.
    static bool checkSchemaTable(const QString& tableName, QSharedPointer<SqlConnection> connection);
    // The stored version; left as it was when VERSION has no row.
    static bool selectVersion(QString& version, QSharedPointer<SqlConnection> connection);
    static bool checkSchemaVersion(QSharedPointer<SqlConnection> connection);
    // Leaves the counts as they were when the query fails.
    static bool collectStatistics(Statistics& statistics, QSharedPointer<SqlConnection> connection);
};
