#pragma once

#include "db/DbResult.h"

#include <QHash>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVector>

#include <functional>

class SqlColumns;
class SqlConnection;

// One statement on the caller's connection, its failure handed back as a DbError naming what was
// attempted. The executed query belongs to the connection: read its rows before the connection ends
// and before the next statement on it.
class SqlStatement {
public:
    using Binder = std::function<void(QSqlQuery&)>;

    // Prepares and runs the statement on the connection's query. For texts made per call.
    static DbResult<QSqlQuery*> run(SqlConnection& connection, const QString& sql, const Binder& bind,
                                    const QString& attempted);
    // Runs a statement that is prepared once per pooled connection and kept for its later holders.
    // For fixed texts run often.
    static DbResult<QSqlQuery*> runKept(SqlConnection& connection, const QString& sql, const Binder& bind,
                                        const QString& attempted);

    // Runs a statement whose result is not read (a write, a locking select).
    static DbStatus execute(SqlConnection& connection, const QString& sql, const Binder& bind,
                            const QString& attempted);

    // The id of the row the insert just run on `query` made; a failure when the driver gives none.
    static DbResult<qint64> insertedId(const QSqlQuery& query, const QString& attempted);

    // Binds every value by its placeholder name.
    static Binder named(QHash<QString, QVariant> values);
    // Binds the values in order.
    static Binder positional(QVector<QVariant> values);

    // Hands every row of the executed query to `read`. The rows of a forward-only PostgreSQL result
    // arrive while they are read, so the statement can still fail on the way: that is a failure,
    // not a short list (and the connection notes it, for the pool).
    static DbStatus readRows(SqlConnection& connection, QSqlQuery& query,
                             const std::function<void(const SqlColumns&)>& read, const QString& attempted);
    // Runs the statement and reads every row with `read`.
    template <typename Row>
    static DbResult<QVector<Row>> selectRows(SqlConnection& connection, const QString& sql, const Binder& bind,
                                             const std::function<Row(const SqlColumns&)>& read,
                                             const QString& attempted);
    // The first column of the first row as an integer; not found without a row.
    static DbResult<int> selectInt(SqlConnection& connection, const QString& sql, const Binder& bind,
                                   const QString& attempted);
    // The same of a statement already run (a kept one).
    static DbResult<int> firstInt(const DbResult<QSqlQuery*>& ran);
};

template <typename Row>
DbResult<QVector<Row>> SqlStatement::selectRows(SqlConnection& connection, const QString& sql, const Binder& bind,
                                                const std::function<Row(const SqlColumns&)>& read,
                                                const QString& attempted)
{
    const DbResult<QSqlQuery*> run = SqlStatement::run(connection, sql, bind, attempted);
    if (!run)
        return run.template passOn<QVector<Row>>();
    QVector<Row> rows;
    const DbStatus done = readRows(
        connection, **run, [&rows, &read](const SqlColumns& row) { rows.push_back(read(row)); }, attempted);
    if (!done)
        return done.template passOn<QVector<Row>>();
    return rows;
}
