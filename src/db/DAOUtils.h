#pragma once

#include <QSqlQuery>
#include <QString>

class SqlConnection;

// Helpers every data-access object shares: the failure line, the total of a paged MySQL search and
// the id expression of inserts that name their id column.
namespace DAOUtils {

// Logs "<message>(<database error>)" at WARN, or "(no connection)" when the holder has none, and
// clears the holder's query. A null message logs nothing.
void logError(const char* message, SqlConnection* connection);
// The same for a bare query.
void logError(const char* message, QSqlQuery& query);

// The total of the SQL_CALC_FOUND_ROWS search just run on the connection; the total is left as it
// was when no row comes back.
bool selectFoundRows(SqlConnection* connection, int& total);

// The id value of an insert: "NULL" for MySQL's auto-increment, the table's sequence otherwise.
QString autoIncrementValue(const QString& driverName, const QString& tableName);

}  // namespace DAOUtils

// Levels of uidListCondition.
namespace UidListLevel {
enum Level : int { Study = 1, Series = 2, Object = 3 };
}

// " WHERE <uid column> IN (?,...)" over the object search aliases (d_stud, d_ser, d_obj) with count
// placeholders; empty for another level.
QString uidListCondition(int level, int count);

// Key sets of orderByClause.
namespace SortKeySet {
enum Set : int { Study = 0, Worklist = 1 };
}

// "ORDER BY <column> ASC|DESC" for a REST sort key. A key outside the key set's map gives the empty
// text: sort columns only ever come from the maps below, never from the request.
QString orderByClause(const QString& sortKey, bool ascending, int keySet);

// REST sort key (any letter case) to the column of the searched statement; empty for other keys.
QString studySortColumn(const QString& key);
QString procedureSortColumn(const QString& key);
QString worklistSortColumn(const QString& key);

// The AE title list of one title type (bound as ":type"), in ascending row id.
QString aeTitleSelectQuery();
