#pragma once

#include "db/DbResult.h"

#include <QString>
#include <QVariant>
#include <QVector>

class SqlConnection;

// The total of a paged PostgreSQL search whose rows carry it in a window column (COUNT(*) OVER()):
// a page past the end has no row to carry it, so the same search is run again for its first row.
class WindowTotal {
public:
    // `sql` ends in "LIMIT ? OFFSET ?"; `values` are its other values, in order. 0 when nothing
    // matches.
    static DbResult<int> ofFirstRow(SqlConnection& connection, const QString& sql, QVector<QVariant> values,
                                    const char* column, const QString& attempted);
};
