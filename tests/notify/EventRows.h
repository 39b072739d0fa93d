#pragma once

#include "db/SqlConnection.h"
#include "notify/EventDAO.h"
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

// One event as the tests store it, with the context {"uid": "1.2"}.
struct StoredEvent {
    EventType type;
    const char* subscriber;
    EventStatus status;
    const char* time;  // "yyyy-MM-dd hh:mm:ss.zzz"
};

// Stores the event through the DAO; its row id, or -1 when it was not stored.
inline int storeEvent(const StoredEvent& event)
{
    const EventData record(
        event.type, QJsonObject{{QStringLiteral("uid"), QStringLiteral("1.2")}}, QString::fromLatin1(event.subscriber),
        event.status, -1,
        QDateTime::fromString(QString::fromLatin1(event.time), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")), QDateTime());
    SqlConnection connection;
    return EventDAO::insert(connection, record, false).valueOr(-1);
}
