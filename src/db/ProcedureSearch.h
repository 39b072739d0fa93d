#pragma once

#include "db/DbResult.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <climits>
#include <functional>

class SqlColumns;
class SqlConnection;

// What the worklist and UPS searches over DICOM_REQUESTED_PROC share: the pieces a wanted total
// adds to the statement, the paged run with its total, and the reading of the rows.
class ProcedureSearch {
public:
    using RowRead = std::function<void(const SqlColumns&)>;

    // Which part of the matches a search gives, and whether it counts them all.
    struct Page {
        int limit = INT_MAX;
        int offset = 0;
        bool withTotal = false;
    };

    // The records of a page and, when the page asked for it, the number of all matches.
    template <typename Record>
    struct Found {
        QVector<Record> records;
        int total = 0;
    };

    struct TotalPieces {
        QString calcFoundRows;  // after SELECT (MySQL)
        QString countColumn;  // after the select list (PostgreSQL)
    };
    static TotalPieces totalPieces(SqlConnection& connection, bool wanted);

    // Runs the search ("LIMIT ? OFFSET ?" last) on the connection (the MySQL total must follow on
    // the same one) and hands each row to `read`. The total of all matches when the page asks for
    // it, 0 otherwise.
    static DbResult<int> run(SqlConnection& connection, const QString& sql, const QStringList& binds, const Page& page,
                             const RowRead& read);

    static bool isPostgres(SqlConnection& connection);
};
