/*
 * Runs one bound statement through the connection's kept prepared statements and turns its outcome
 * into a bool and a log line. Both public functions only wrap their values in a binder;
 * executeBound does the rest, from taking a connection when none is given to handing over the
 * result.
 */
#include "db/SqlQueryRunners.h"

#include "core/logging/LogStream.h"
#include "db/SqlConnection.h"

#include <QSqlError>

#include <functional>

namespace {

using SqlQueryRunnersBinder = std::function<void(QSqlQuery&)>;

// Returns true only when the statement was executed. Every failure passes through the fail lambda,
// so it is logged once with the operation's name.
bool executeBound(const QString& sql, const QString& operation, const SqlQueryRunnersBinder& bind, QSqlQuery& query,
                  QSharedPointer<SqlConnection> connection, qint64 entryId, const QString& moduleTag)
{
    // Must be noted before the pointer is filled below, since afterwards the two cases look alike.
    const bool ownConnection = !connection;
    if (ownConnection)
        connection = QSharedPointer<SqlConnection>::create();
    auto fail = [&](const QString& reason) {
        LogStream(LogLevel::Error, entryId, moduleTag) << "Error during " << operation << ". " << reason;
        return false;
    };
    if (!connection->isOpen())
        return fail(QStringLiteral("Cannot open connection (no connection)"));

    const SqlConnection::Run run = connection->runPrepared(sql, bind);
    if (run.outcome != SqlConnection::Outcome::Executed) {
        // Drops any result the caller's query held before, so a failed call cannot be mistaken for
        // one with rows.
        query = QSqlQuery();
        const char* const step = run.outcome == SqlConnection::Outcome::NotPrepared ? "prepare" : "execute";
        return fail(QStringLiteral("Cannot %1 query (%2)").arg(QLatin1String(step), run.error.text()));
    }
    // A copied QSqlQuery shares its result with the original, so the caller reads the rows without
    // a second execution.
    query = *run.query;
    // A connection of the call's own goes back to the pool as the call ends, and may be another
    // thread's right after: the caller's query must not keep its prepared statement on it.
    if (ownConnection)
        query = QSqlQuery();
    return true;
}

}  // namespace

bool executeNamedQuery(const QString& sql, const QString& operation, const QHash<QString, QVariant>& values,
                       QSqlQuery& query, QSharedPointer<SqlConnection> connection, qint64 entryId,
                       const QString& moduleTag)
{
    // Capturing by reference is enough: the binder is called only inside executeBound, while the
    // caller's values still exist.
    const SqlQueryRunnersBinder bind = [&values](QSqlQuery& q) {
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            q.bindValue(it.key(), it.value());
    };
    return executeBound(sql, operation, bind, query, std::move(connection), entryId, moduleTag);
}

bool executePositionalQuery(const QString& sql, const QString& operation, const QVector<QVariant>& values,
                            QSqlQuery& query, QSharedPointer<SqlConnection> connection)
{
    const SqlQueryRunnersBinder bind = [&values](QSqlQuery& q) {
        for (const QVariant& value : values)
            q.addBindValue(value);
    };
    return executeBound(sql, operation, bind, query, std::move(connection), -1, LogModuleTag::Storage);
}
