#include "db/Hl7DAO.h"

#include "db/SqlColumns.h"
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"

#include <QDateTime>

#include <functional>

namespace {

using Hl7Binds = QHash<QString, QVariant>;

Hl7EventRecord hl7EventFrom(const SqlColumns& row)
{
    Hl7EventRecord event;
    event.id = row.value("ID").toULongLong();
    event.status = quint8(row.value("STATUS").toUInt());
    event.orderId = row.value("ORDER_ID").toULongLong();
    event.eventTime = row.text("EVENT_TIME");
    event.performedStationTitle = row.text("PERFORMED_STATION_TITLE");
    event.deferred = row.value("IS_DEFERRED").toBool();
    event.source = row.number("EVENT_SOURCE");
    return event;
}

// Every row of the statement, read by `read`.
template <typename Row>
DbResult<QVector<Row>> hl7SelectRows(SqlConnection& connection, const QString& sql, const Hl7Binds& binds,
                                     const std::function<Row(const SqlColumns&)>& read, const QString& attempted)
{
    return SqlStatement::selectRows<Row>(connection, sql, SqlStatement::named(binds), read, attempted);
}

// The id of the row the insert makes.
DbResult<quint64> hl7Insert(SqlConnection& connection, const QString& sql, const Hl7Binds& binds,
                            const QString& attempted)
{
    const DbResult<QSqlQuery*> run = SqlStatement::run(connection, sql, SqlStatement::named(binds), attempted);
    if (!run)
        return run.passOn<quint64>();
    const DbResult<qint64> id = SqlStatement::insertedId(**run, attempted);
    return id ? DbResult<quint64>(quint64(*id)) : id.passOn<quint64>();
}

DbResult<Hl7OrderRecord> hl7FindOrder(SqlConnection& connection, const QString& sql, quint64 id, bool withSender)
{
    const DbResult<QVector<Hl7OrderRecord>> found = hl7SelectRows<Hl7OrderRecord>(
        connection, sql, {{QStringLiteral(":id"), id}},
        [withSender](const SqlColumns& row) {
            Hl7OrderRecord order;
            order.id = row.value("ID").toULongLong();
            order.rawMessage = row.text("RAW_MSG");
            order.charset = row.text("CHARSET");
            order.receiverName = row.text("RECEIVER_NAME");
            if (withSender)
                order.senderName = row.text("SENDER_NAME");
            order.dateReceiving = row.text("DATE_RECEIVING");
            order.status = qint16(row.number("STATUS"));
            order.dateStatusUpdate = row.text("DATE_STATUS_UPDATE");
            order.mwlId = row.number("ID_MWL");
            return order;
        },
        QStringLiteral("finding HL7 order %1").arg(id));
    if (!found)
        return found.passOn<Hl7OrderRecord>();
    if (found->isEmpty())
        return DbResult<Hl7OrderRecord>::notFound();
    return found->first();
}

}  // namespace

QString utcTimestampText()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

DbResult<quint64> Hl7DAO::insertOrder(SqlConnection& connection, const Hl7OrderRecord& order)
{
    return hl7Insert(connection,
                     QStringLiteral("INSERT INTO HL7_ORDER ( RAW_MSG, CHARSET, RECEIVER_NAME, SENDER_NAME, "
                                    "DATE_RECEIVING, STATUS, DATE_STATUS_UPDATE, ID_MWL) VALUES (:raw, :charset, "
                                    ":receiver, :sender, :date_receiving, :status, :date_status, :mwl)"),
                     {{QStringLiteral(":raw"), order.rawMessage},
                      {QStringLiteral(":charset"), order.charset},
                      {QStringLiteral(":receiver"), order.receiverName},
                      {QStringLiteral(":sender"), order.senderName},
                      {QStringLiteral(":date_receiving"), order.dateReceiving},
                      {QStringLiteral(":status"), int(order.status)},
                      {QStringLiteral(":date_status"), order.dateStatusUpdate},
                      {QStringLiteral(":mwl"), int(order.mwlId)}},
                     QStringLiteral("inserting an HL7 order"));
}

DbStatus Hl7DAO::updateOrderStatus(SqlConnection& connection, Hl7OrderRecord& order, quint8 status)
{
    const QString now = utcTimestampText();
    const DbStatus updated = SqlStatement::execute(
        connection, QStringLiteral("UPDATE HL7_ORDER SET STATUS = :status, DATE_STATUS_UPDATE = :date WHERE ID = :id"),
        SqlStatement::named({{QStringLiteral(":status"), int(status)},
                             {QStringLiteral(":date"), now},
                             {QStringLiteral(":id"), order.id}}),
        QStringLiteral("updating the status of HL7 order %1").arg(order.id));
    if (!updated)
        return updated;
    order.status = status;
    order.dateStatusUpdate = now;
    return {};
}

DbResult<Hl7OrderRecord> Hl7DAO::findOrderById(SqlConnection& connection, quint64 id)
{
    return hl7FindOrder(connection, QStringLiteral("SELECT * FROM HL7_ORDER WHERE ID = :id"), id, true);
}

DbResult<Hl7OrderRecord> Hl7DAO::findOrderByMwlId(SqlConnection& connection, quint64 mwlId)
{
    return hl7FindOrder(connection, QStringLiteral("SELECT * FROM HL7_ORDER WHERE ID_MWL = :id"), mwlId, false);
}

DbResult<bool> Hl7DAO::anyOrder(SqlConnection& connection)
{
    const DbResult<QSqlQuery*> run
        = SqlStatement::run(connection, QStringLiteral("SELECT ID FROM HL7_ORDER LIMIT 1"), SqlStatement::Binder(),
                            QStringLiteral("looking for any HL7 order"));
    if (!run)
        return run.passOn<bool>();
    return (*run)->next();
}

DbResult<quint64> Hl7DAO::insertEvent(SqlConnection& connection, const Hl7EventRecord& event)
{
    return hl7Insert(connection,
                     QStringLiteral("INSERT INTO HL7_EVENT ( STATUS, ORDER_ID, EVENT_TIME, PERFORMED_STATION_TITLE, "
                                    "IS_DEFERRED, EVENT_SOURCE) VALUES ( :status, :order, :event, :title, :deferred, "
                                    ":src)"),
                     {{QStringLiteral(":status"), int(event.status)},
                      {QStringLiteral(":order"), event.orderId},
                      {QStringLiteral(":event"), event.eventTime},
                      {QStringLiteral(":title"), event.performedStationTitle},
                      {QStringLiteral(":deferred"), event.deferred},
                      {QStringLiteral(":src"), int(event.source)}},
                     QStringLiteral("inserting an HL7 event of order %1").arg(event.orderId));
}

DbStatus Hl7DAO::updateEventTime(SqlConnection& connection, const Hl7EventRecord& event)
{
    return SqlStatement::execute(
        connection, QStringLiteral("UPDATE HL7_EVENT SET EVENT_TIME = :event WHERE ID = :id"),
        SqlStatement::named({{QStringLiteral(":event"), utcTimestampText()}, {QStringLiteral(":id"), event.id}}),
        QStringLiteral("updating the time of HL7 event %1").arg(event.id));
}

DbStatus Hl7DAO::deleteEvent(SqlConnection& connection, const Hl7EventRecord& event)
{
    return SqlStatement::execute(connection, QStringLiteral("DELETE FROM HL7_EVENT WHERE ID = :id"),
                                 SqlStatement::named({{QStringLiteral(":id"), event.id}}),
                                 QStringLiteral("deleting HL7 event %1").arg(event.id));
}

DbResult<QVector<Hl7EventRecord>> Hl7DAO::selectEventsOfStudy(SqlConnection& connection, const QString& studyUid)
{
    return hl7SelectRows<Hl7EventRecord>(
        connection,
        QStringLiteral("SELECT E.* FROM HL7_EVENT AS E INNER JOIN (  SELECT HL7.ID as ID FROM DICOM_REQUESTED_PROC AS "
                       "PROC INNER JOIN  HL7_ORDER AS HL7 ON HL7.ID_MWL = PROC.ID   WHERE PROC.STUDY_UID = :study) AS "
                       "HL ON HL.ID = E.ORDER_ID"),
        {{QStringLiteral(":study"), studyUid}}, hl7EventFrom,
        QStringLiteral("selecting the HL7 events of study %1").arg(studyUid));
}

DbResult<QVector<Hl7EventRecord>> Hl7DAO::selectEvents(SqlConnection& connection, int limit)
{
    return hl7SelectRows<Hl7EventRecord>(
        connection, QStringLiteral("SELECT * FROM HL7_EVENT ORDER BY IS_DEFERRED, ID LIMIT :limit"),
        {{QStringLiteral(":limit"), limit}}, hl7EventFrom, QStringLiteral("selecting HL7 events"));
}

DbResult<quint64> Hl7DAO::insertOutgoing(SqlConnection& connection, const QString& text, const QString& destination)
{
    return hl7Insert(connection, QStringLiteral("INSERT INTO HL7_FOR_SEND (MSG, DESTINATION) VALUES (:msg, :dest)"),
                     {{QStringLiteral(":msg"), text}, {QStringLiteral(":dest"), destination}},
                     QStringLiteral("inserting an HL7 message for %1").arg(destination));
}

QString Hl7DAO::outgoingQueryText(int destinations)
{
    QString sql = QStringLiteral("SELECT ID, MSG FROM HL7_FOR_SEND WHERE DESTINATION IN (:v0");
    for (int i = 1; i < destinations; ++i)
        sql += QStringLiteral(", :v%1").arg(i);
    return sql + QLatin1Char(')');
}

DbResult<QVector<Hl7OutgoingMessage>> Hl7DAO::selectOutgoing(SqlConnection& connection, const QStringList& destinations)
{
    if (destinations.isEmpty())
        return QVector<Hl7OutgoingMessage>();
    Hl7Binds binds;
    for (int i = 0; i < destinations.size(); ++i)
        binds.insert(QStringLiteral(":v%1").arg(i), destinations.at(i));
    return hl7SelectRows<Hl7OutgoingMessage>(
        connection, outgoingQueryText(destinations.size()), binds,
        [](const SqlColumns& row) {
            return Hl7OutgoingMessage{row.at(0).toULongLong(), row.at(1).toString()};
        },
        QStringLiteral("selecting HL7 messages to send"));
}

DbStatus Hl7DAO::removeOutgoing(SqlConnection& connection, quint64 id)
{
    return SqlStatement::execute(connection, QStringLiteral("DELETE FROM HL7_FOR_SEND WHERE ID=:id"),
                                 SqlStatement::named({{QStringLiteral(":id"), id}}),
                                 QStringLiteral("removing HL7 message %1").arg(id));
}
