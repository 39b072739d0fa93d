#pragma once

#include <QSharedPointer>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <functional>

class SqlColumns;
class SqlConnection;

// What the worklist and UPS searches over DICOM_REQUESTED_PROC share: the pieces a wanted total
// adds to the statement, the paged run with its total, and the reading of the rows.
class ProcedureSearch {
public:
    using RowRead = std::function<void(const SqlColumns&)>;

    struct TotalPieces {
        QString calcFoundRows;  // after SELECT (MySQL)
        QString countColumn;  // after the select list (PostgreSQL)
    };
    static TotalPieces totalPieces(bool wanted);

    // Runs the search ("LIMIT ? OFFSET ?" last) on one connection, the caller's or one of its own
    // (the MySQL total must follow on the same one), and hands each row to `read`. Failures are
    // logged with the DAO's prefix ("MWLDAO: ").
    static bool run(const QString& sql, const QStringList& binds, int limit, int offset, int* total,
                    QSharedPointer<SqlConnection> connection, const char* daoPrefix, const RowRead& read);

    // Hands every row of the executed query to `read`; a row that fails to arrive is a failure.
    static bool readRows(QSqlQuery& query, const char* daoPrefix, const QString& operation, const RowRead& read);

    static bool isPostgres();
};
