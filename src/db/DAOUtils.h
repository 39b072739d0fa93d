#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

// Helpers the data-access objects share: the id expression of inserts that name their id column,
// the bound value of an optional text.
namespace DAOUtils {

// The id value of an insert: "NULL" for MySQL's auto-increment, the table's sequence otherwise.
QString autoIncrementValue(const QString& driverName, const QString& tableName);
// The text as a bound value, NULL when it is empty.
QVariant nullWhenEmpty(const QString& text);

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
