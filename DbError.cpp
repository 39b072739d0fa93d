#include "db/DbError.h"

#include <utility>

DbError::DbError(QSqlError error, QString attempted) : m_error(std::move(error)), m_attempted(std::move(attempted)) {}

DbError DbError::noConnection(QString attempted)
{
    return DbError(QSqlError(QString(), QStringLiteral("no connection"), QSqlError::ConnectionError),
                   std::move(attempted));
}

QString DbError::text() const
{
    return QStringLiteral("%1 (%2)").arg(m_attempted, m_error.text());
}

bool DbError::isTransactionConflict() const
{
    // PostgreSQL's driver gives the SQLSTATE, MariaDB's the server's error number.
    static const QStringList conflictCodes = {QStringLiteral("40001"), QStringLiteral("40P01"), QStringLiteral("1213"),
                                              QStringLiteral("1205")};
    return conflictCodes.contains(m_error.nativeErrorCode());
}
