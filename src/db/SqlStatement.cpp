/*
 * Runs statements on a caller's connection and turns each failure into a DbError that carries the
 * attempted action. run() uses the connection's single query and runKept() a statement kept with
 * the connection; the other functions build on their result or make the binders they take.
 * Failures of run() and readRows() are also noted on the connection.
 */
#include "db/SqlStatement.h"

#include "db/SqlColumns.h"
#include "db/SqlConnection.h"

#include <utility>

DbResult<QSqlQuery*> SqlStatement::run(SqlConnection& connection, const QString& sql, const Binder& bind,
                                       const QString& attempted)
{
    if (!connection.isOpen())
        return DbError::noConnection(attempted);
    // This query is shared by every run() on the connection, so the next call replaces the rows of
    // the previous one.
    QSqlQuery& query = connection.query();
    if (!connection.prepare(query, sql)) {
        connection.noteStatementError(query.lastError());
        return DbError(query.lastError(), attempted);
    }
    if (bind)
        bind(query);
    if (!query.exec()) {
        connection.noteStatementError(query.lastError());
        return DbError(query.lastError(), attempted);
    }
    return &query;
}

DbResult<QSqlQuery*> SqlStatement::runKept(SqlConnection& connection, const QString& sql, const Binder& bind,
                                           const QString& attempted)
{
    if (!connection.isOpen())
        return DbError::noConnection(attempted);
    // Calling an empty std::function throws, so a statement without values gets a binder that does
    // nothing.
    const SqlConnection::Run run = connection.runPrepared(
        sql, bind ? bind : [](QSqlQuery&) {});
    if (run.outcome != SqlConnection::Outcome::Executed)
        return DbError(run.error, attempted);
    return run.query;
}

DbStatus SqlStatement::execute(SqlConnection& connection, const QString& sql, const Binder& bind,
                               const QString& attempted)
{
    const DbResult<QSqlQuery*> run = SqlStatement::run(connection, sql, bind, attempted);
    return run ? DbStatus() : run.passOn<void>();
}

DbResult<int> SqlStatement::selectInt(SqlConnection& connection, const QString& sql, const Binder& bind,
                                      const QString& attempted)
{
    return firstInt(run(connection, sql, bind, attempted));
}

// Moves the query to its first row. A NULL or non-numeric value there gives 0, which differs from
// not found, the answer when there is no row.
DbResult<int> SqlStatement::firstInt(const DbResult<QSqlQuery*>& ran)
{
    if (!ran)
        return ran.passOn<int>();
    QSqlQuery& query = **ran;
    if (!query.next())
        return DbResult<int>::notFound();
    return query.value(0).toInt();
}

DbResult<qint64> SqlStatement::insertedId(const QSqlQuery& query, const QString& attempted)
{
    bool converted = false;
    // An invalid or non-numeric id leaves converted false, which keeps a missing id from passing
    // as row 0.
    const qint64 id = query.lastInsertId().toLongLong(&converted);
    if (converted)
        return id;
    return DbError(
        QSqlError(QString(), QStringLiteral("the database gave no id of the new row"), QSqlError::StatementError),
        attempted);
}

SqlStatement::Binder SqlStatement::named(QHash<QString, QVariant> values)
{
    // The binder owns its values, so it can outlive the arguments it was made from and be called
    // again if the execution is retried.
    return [values = std::move(values)](QSqlQuery& query) {
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            query.bindValue(it.key(), it.value());
    };
}

SqlStatement::Binder SqlStatement::positional(QVector<QVariant> values)
{
    return [values = std::move(values)](QSqlQuery& query) {
        for (const QVariant& value : values)
            query.addBindValue(value);
    };
}

DbStatus SqlStatement::readRows(SqlConnection& connection, QSqlQuery& query,
                                const std::function<void(const SqlColumns&)>& read, const QString& attempted)
{
    const SqlColumns row(query);
    while (query.next())
        read(row);
    // next() returns false both at the end and on an error; only lastError() tells them apart.
    // Rows handed to read before the error are not taken back.
    if (!query.lastError().isValid())
        return {};
    connection.noteStatementError(query.lastError());
    return DbError(query.lastError(), attempted);
}
