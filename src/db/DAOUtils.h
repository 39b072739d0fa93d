#pragma once

#include <QHash>
#include <QSharedPointer>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

class SqlColumns;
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

// The log texts of one statement run by runOwnStatement.
struct StatementMessages {
    const char* noConnection;  // logged through logError
    const char* failed;  // logged through logError
    const char* timing = nullptr;  // TRACE text followed by the milliseconds of the execution; none when null
    const char* timingUnit = " msec";
};

using QueryBinder = std::function<void(QSqlQuery&)>;
// Binds every value by its placeholder name.
QueryBinder namedBinder(const QHash<QString, QVariant>& values);
// Reads the rows from the connection's query; its result is the statement's result.
using RowReader = std::function<bool(SqlConnection&)>;

// Reads the first column of the first row as an integer into `target`; with `noRow` given, the
// target takes that value first (so it holds it when no row came back).
RowReader firstIntReader(int& target, std::optional<int> noRow = std::nullopt);

// Hands every row of the statement just executed on the holder's query to `read`. The rows of a
// forward-only PostgreSQL result arrive while they are read, so the statement can still fail on
// the way (a lost server, an expression failing on a later row): that is a failure, logged with
// `failed` through logError, not a short list.
bool readRows(SqlConnection& connection, const char* failed, const std::function<void(const SqlColumns&)>& read);

// Runs `work` on a pooled connection of the call's own; without an open connection it logs the
// message through logError and gives false.
bool withOwnConnection(const char* noConnection, const std::function<bool(SqlConnection&)>& work);

// One statement on a pooled connection of the call's own: prepare, bind, execute (timed) and read
// the rows. Failures are logged with the given messages and give false.
bool runOwnStatement(const QString& sql, const StatementMessages& messages, const QueryBinder& bind,
                     const RowReader& read = RowReader());
// The same on the caller's open connection, inside its transaction; a null one runs the statement
// on a connection of the call's own.
bool runStatementOn(SqlConnection* connection, const QString& sql, const StatementMessages& messages,
                    const QueryBinder& bind, const RowReader& read = RowReader());
// The text as a bound value, NULL when it is empty.
QVariant nullWhenEmpty(const QString& text);

// The same steps on an open holder's own query, without the connection test.
bool executeTimed(SqlConnection& connection, const QString& sql, const StatementMessages& messages,
                  const QueryBinder& bind = QueryBinder());

}  // namespace DAOUtils

// Levels of uidListCondition.
namespace UidListLevel {
enum Level : int { Study = 1, Series = 2, Object = 3 };
}

// "<uid column> IN (?,...)" over the object search aliases (d_stud, d_ser, d_obj) with count
// placeholders; empty for another level.
QString uidInCondition(int level, int count);
// The same condition as the whole WHERE clause.
QString uidListCondition(int level, int count);
// "<column> IN (?,...)" with count placeholders; the column comes from the caller's constants.
QString inListCondition(const QString& column, int count);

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
