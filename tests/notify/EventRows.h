#pragma once

#include "support/TestDatabase.h"

#include <QStringList>

// "SUBSCRIBER EVENT_TYPE STATUS CONTEXT" of every stored event, in the given order.
inline QStringList eventRows(const TestDatabase& db, const QString& orderBy)
{
    QSqlQuery query = db.exec(
        QStringLiteral("SELECT SUBSCRIBER, EVENT_TYPE, STATUS, CONTEXT FROM NOTIFICATION_EVENTS ORDER BY ") + orderBy);
    QStringList rows;
    while (query.next())
        rows << QStringLiteral("%1 %2 %3 %4")
                    .arg(query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                         query.value(3).toString());
    return rows;
}
