#include "db/Hl7DAO.h"

#include "core/logging/LogModuleTag.h"
#include "db/SqlConnection.h"
#include "db/SqlQueryRunners.h"

#include <QDateTime>

namespace {

using Binds = QHash<QString, QVariant>;

bool hl7Run(const QString& sql, const char* operation, const Binds& binds, QSqlQuery& query,
         Hl7DAO::Connection connection)
{
    return executeNamedQuery(sql, QLatin1String(operation), binds, query, std::move(connection), -1,
                             LogModuleTag::Hl7);
}

// Rows and new ids are read from the caller's query, so those statements need a connection held
// over the call.
Hl7DAO::Connection hl7Held(Hl7DAO::Connection connection)
{
    return connection ? connection : Hl7DAO::Connection::create();
}

Hl7EventRecord eventFrom(const QSqlQuery& query)
{
    Hl7EventRecord event;
    event.id = query.value(QStringLiteral("ID")).toULongLong();
    event.status = quint8(query.value(QStringLiteral("STATUS")).toUInt());
    event.orderId = query.value(QStringLiteral("ORDER_ID")).toULongLong();
    event.eventTime = query.value(QStringLiteral("EVENT_TIME")).toString();
    event.performedStationTitle = query.value(QStringLiteral("PERFORMED_STATION_TITLE")).toString();
    event.deferred = query.value(QStringLiteral("IS_DEFERRED")).toBool();
    event.source = query.value(QStringLiteral("EVENT_SOURCE")).toInt();
    return event;
}

bool selectEventRows(const QString& sql, const Binds& binds, QVector<Hl7EventRecord>& events,
                     Hl7DAO::Connection connection)
{
    connection = hl7Held(connection);
    QSqlQuery query;
    if (!hl7Run(sql, "select all events", binds, query, connection))
        return false;
    while (query.next())
        events.push_back(eventFrom(query));
    return true;
}

bool findOrder(const QString& sql, Hl7OrderRecord& order, quint64 id, bool withSender, Hl7DAO::Connection connection)
{
    order.id = 0;
    connection = hl7Held(connection);
    QSqlQuery query;
    if (!hl7Run(sql, "find order", {{QStringLiteral(":id"), id}}, query, connection))
        return false;
    if (!query.next())
        return true;
    order.id = query.value(QStringLiteral("ID")).toULongLong();
    order.rawMessage = query.value(QStringLiteral("RAW_MSG")).toString();
    order.charset = query.value(QStringLiteral("CHARSET")).toString();
    order.receiverName = query.value(QStringLiteral("RECEIVER_NAME")).toString();
    if (withSender)
        order.senderName = query.value(QStringLiteral("SENDER_NAME")).toString();
    order.dateReceiving = query.value(QStringLiteral("DATE_RECEIVING")).toString();
    order.status = qint16(query.value(QStringLiteral("STATUS")).toInt());
    order.dateStatusUpdate = query.value(QStringLiteral("DATE_STATUS_UPDATE")).toString();
    order.mwlId = query.value(QStringLiteral("ID_MWL")).toInt();
    return true;
}

}

QString utcTimestampText()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

bool Hl7DAO::insertOrder(Hl7OrderRecord& order, Connection connection)
{
    connection = hl7Held(connection);
    QSqlQuery query;
    const Binds binds = {{QStringLiteral(":raw"), order.rawMessage},
                         {QStringLiteral(":charset"), order.charset},
                         {QStringLiteral(":receiver"), order.receiverName},
                         {QStringLiteral(":sender"), order.senderName},
                         {QStringLiteral(":date_receiving"), order.dateReceiving},
                         {QStringLiteral(":status"), int(order.status)},
                         {QStringLiteral(":date_status"), order.dateStatusUpdate},
                         {QStringLiteral(":mwl"), int(order.mwlId)}};
    if (!hl7Run(QStringLiteral("INSERT INTO HL7_ORDER ( RAW_MSG, CHARSET, RECEIVER_NAME, SENDER_NAME, DATE_RECEIVING, "
                            "STATUS, DATE_STATUS_UPDATE, ID_MWL) VALUES (:raw, :charset, :receiver, :sender, "
                            ":date_receiving, :status, :date_status, :mwl)"),
             "insert order", binds, query, connection))
        return false;
    order.id = query.lastInsertId().toULongLong();
    return true;
}

bool Hl7DAO::updateOrderStatus(Hl7OrderRecord& order, quint8 status, Connection connection)
{
    const QString now = utcTimestampText();
    QSqlQuery query;
    const Binds binds
        = {{QStringLiteral(":status"), int(status)}, {QStringLiteral(":date"), now}, {QStringLiteral(":id"), order.id}};
    if (!hl7Run(QStringLiteral("UPDATE HL7_ORDER SET STATUS = :status, DATE_STATUS_UPDATE = :date WHERE ID = :id"),
             "update order status", binds, query, connection))
        return false;
    order.status = status;
    order.dateStatusUpdate = now;
    return true;
}

bool Hl7DAO::findOrderById(Hl7OrderRecord& order, quint64 id, Connection connection)
{
    return findOrder(QStringLiteral("SELECT * FROM HL7_ORDER WHERE ID = :id"), order, id, true, connection);
}

bool Hl7DAO::findOrderByMwlId(Hl7OrderRecord& order, quint64 mwlId, Connection connection)
{
    return findOrder(QStringLiteral("SELECT * FROM HL7_ORDER WHERE ID_MWL = :id"), order, mwlId, false, connection);
}

bool Hl7DAO::anyOrder()
{
    const auto connection = Connection::create();
    QSqlQuery query;
    if (!hl7Run(QStringLiteral("SELECT ID FROM HL7_ORDER LIMIT 1"), "find any order", {}, query, connection))
        return true;
    return query.next();
}

bool Hl7DAO::insertEvent(Hl7EventRecord& event, Connection connection)
{
    connection = hl7Held(connection);
    QSqlQuery query;
    const Binds binds = {{QStringLiteral(":status"), int(event.status)},
                         {QStringLiteral(":order"), event.orderId},
                         {QStringLiteral(":event"), event.eventTime},
                         {QStringLiteral(":title"), event.performedStationTitle},
                         {QStringLiteral(":deferred"), event.deferred},
                         {QStringLiteral(":src"), int(event.source)}};
    if (!hl7Run(QStringLiteral("INSERT INTO HL7_EVENT ( STATUS, ORDER_ID, EVENT_TIME, PERFORMED_STATION_TITLE, "
                            "IS_DEFERRED, EVENT_SOURCE) VALUES ( :status, :order, :event, :title, :deferred, :src)"),
             "insert event", binds, query, connection))
        return false;
    event.id = query.lastInsertId().toULongLong();
    return true;
}

bool Hl7DAO::updateEventTime(const Hl7EventRecord& event, Connection connection)
{
    QSqlQuery query;
    return hl7Run(QStringLiteral("UPDATE HL7_EVENT SET EVENT_TIME = :event WHERE ID = :id"), "update event time",
               {{QStringLiteral(":event"), utcTimestampText()}, {QStringLiteral(":id"), event.id}}, query, connection);
}

bool Hl7DAO::deleteEvent(const Hl7EventRecord& event, Connection connection)
{
    QSqlQuery query;
    return hl7Run(QStringLiteral("DELETE FROM HL7_EVENT WHERE ID = :id"), "delete event",
               {{QStringLiteral(":id"), event.id}}, query, connection);
}

bool Hl7DAO::selectEventsOfStudy(QVector<Hl7EventRecord>& events, const QString& studyUid, Connection connection)
{
    return selectEventRows(QStringLiteral("SELECT E.* FROM HL7_EVENT AS E INNER JOIN (  SELECT HL7.ID as ID FROM "
                                          "DICOM_REQUESTED_PROC AS PROC INNER JOIN  HL7_ORDER AS HL7 ON HL7.ID_MWL = "
                                          "PROC.ID   WHERE PROC.STUDY_UID = :study) AS HL ON HL.ID = E.ORDER_ID"),
                           {{QStringLiteral(":study"), studyUid}}, events, connection);
}

bool Hl7DAO::selectEvents(QVector<Hl7EventRecord>& events, int limit, Connection connection)
{
    return selectEventRows(
        QStringLiteral("SELECT * FROM HL7_EVENT ORDER BY IS_DEFERRED, ID LIMIT :limit"),
        {{QStringLiteral(":limit"), limit}}, events, connection);
}

bool Hl7DAO::insertOutgoing(const QString& text, const QString& destination, Connection connection, quint64& id)
{
    connection = hl7Held(connection);
    QSqlQuery query;
    if (!hl7Run(QStringLiteral("INSERT INTO HL7_FOR_SEND (MSG, DESTINATION) VALUES (:msg, :dest)"),
             "inserting message for send", {{QStringLiteral(":msg"), text}, {QStringLiteral(":dest"), destination}},
             query, connection))
        return false;
    id = query.lastInsertId().toULongLong();
    return true;
}

QString Hl7DAO::outgoingQueryText(int destinations)
{
    QString sql = QStringLiteral("SELECT ID, MSG FROM HL7_FOR_SEND WHERE DESTINATION IN (:v0");
    for (int i = 1; i < destinations; ++i)
        sql += QStringLiteral(", :v%1").arg(i);
    return sql + QLatin1Char(')');
}

bool Hl7DAO::selectOutgoing(const QStringList& destinations, QVector<Hl7OutgoingMessage>& messages,
                            Connection connection)
{
    if (destinations.isEmpty())
        return true;
    Binds binds;
    for (int i = 0; i < destinations.size(); ++i)
        binds.insert(QStringLiteral(":v%1").arg(i), destinations.at(i));
    connection = hl7Held(connection);
    QSqlQuery query;
    if (!hl7Run(outgoingQueryText(destinations.size()), "find message for send", binds, query, connection))
        return false;
    while (query.next())
        messages.push_back({query.value(0).toULongLong(), query.value(1).toString()});
    return true;
}

bool Hl7DAO::removeOutgoing(quint64 id, Connection connection)
{
    QSqlQuery query;
    return hl7Run(QStringLiteral("DELETE FROM HL7_FOR_SEND WHERE ID=:id"), "remove message", {{QStringLiteral(":id"), id}},
               query, connection);
}
