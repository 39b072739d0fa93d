#pragma once

#include <QSqlError>
#include <QString>
#include <QStringList>

#include <utility>

// Why a database call failed: the database's error and what the call was doing. It is handed to
// the caller, which logs it once where it decides what the failure means.
class DbError {
public:
    DbError() = default;
    DbError(QSqlError error, QString attempted) : m_error(std::move(error)), m_attempted(std::move(attempted)) { }
    // A call that found no open connection to run on.
    // What DbResult::error() gives for a result that found nothing: a caller that tests a result
    // only for its value and logs the error then logs that, instead of reading a failure that
    // is not there.
    static const DbError& rowNotFound()
    {
        static const DbError notFound(QSqlError(QString(), QStringLiteral("no such row"), QSqlError::NoError),
                                      QStringLiteral("looking up a row"));
        return notFound;
    }
    static DbError noConnection(QString attempted)
    {
        return DbError(QSqlError(QString(), QStringLiteral("no connection"), QSqlError::ConnectionError),
                       std::move(attempted));
    }

    const QSqlError& sqlError() const { return m_error; }
    const QString& attempted() const { return m_attempted; }
    // "<attempted> (<database text>)", for the caller's log line.
    QString text() const { return QStringLiteral("%1 (%2)").arg(m_attempted, m_error.text()); }
    // A serialization failure or a deadlock (PostgreSQL SQLSTATE 40001/40P01, MariaDB 1213, or a
    // lock wait that timed out, 1205, or either met while waiting for a table's auto-increment
    // lock, which MariaDB reports as 1467 "Failed to read auto-increment value"): the transaction
    // may succeed when run again. PostgreSQL's driver gives the SQLSTATE as the native code,
    // MariaDB's the server's error number.
    bool isTransactionConflict() const
    {
        static const QStringList conflictCodes
            = {QStringLiteral("40001"), QStringLiteral("40P01"), QStringLiteral("1213"), QStringLiteral("1205"),
               QStringLiteral("1467")};
        return conflictCodes.contains(m_error.nativeErrorCode());
    }

    // A value larger than its column or index can hold (MariaDB 1406 "Data too long for column",
    // PostgreSQL SQLSTATE 22001 for a bounded text, 54000 for an index row over its size limit):
    // the same row fails however often it is written.
    bool isValueTooLarge() const
    {
        static const QStringList tooLargeCodes
            = {QStringLiteral("1406"), QStringLiteral("22001"), QStringLiteral("54000")};
        return tooLargeCodes.contains(m_error.nativeErrorCode());
    }

private:
    QSqlError m_error;
    QString m_attempted;
};
