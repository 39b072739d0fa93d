#pragma once

#include "db/DbResult.h"
#include "db/Hl7Records.h"

#include <QStringList>
#include <QVector>

class SqlConnection;

// The statements of the HL7 tables, on the caller's connection (inside its transaction when one is
// open). Times are UTC texts "yyyy-MM-ddTHH:mm:ssZ" (utcTimestampText).
class Hl7DAO {
public:
    // The new order's id.
    static DbResult<quint64> insertOrder(SqlConnection& connection, const Hl7OrderRecord& order);
    // Sets the record's status and its status time (now) once they are stored.
    static DbStatus updateOrderStatus(SqlConnection& connection, Hl7OrderRecord& order, quint8 status);
    static DbResult<Hl7OrderRecord> findOrderById(SqlConnection& connection, quint64 id);
    static DbResult<Hl7OrderRecord> findOrderByMwlId(SqlConnection& connection, quint64 mwlId);
    // Whether the table holds any order.
    static DbResult<bool> anyOrder(SqlConnection& connection);

    // The new event's id.
    static DbResult<quint64> insertEvent(SqlConnection& connection, const Hl7EventRecord& event);
    // Moves the event time to now.
    static DbStatus updateEventTime(SqlConnection& connection, const Hl7EventRecord& event);
    static DbStatus deleteEvent(SqlConnection& connection, const Hl7EventRecord& event);
    // The events of the orders whose worklist entry has this study.
    static DbResult<QVector<Hl7EventRecord>> selectEventsOfStudy(SqlConnection& connection, const QString& studyUid);
    // At most `limit` events, those to report at once first, oldest first.
    static DbResult<QVector<Hl7EventRecord>> selectEvents(SqlConnection& connection, int limit);

    // The new message's id.
    static DbResult<quint64> insertOutgoing(SqlConnection& connection, const QString& text, const QString& destination);
    // The messages for any of the destinations; none for an empty list, without a statement.
    static DbResult<QVector<Hl7OutgoingMessage>> selectOutgoing(SqlConnection& connection,
                                                                const QStringList& destinations);
    static DbStatus removeOutgoing(SqlConnection& connection, quint64 id);

    // The SELECT of selectOutgoing and its binds, for n destinations.
    static QString outgoingQueryText(int destinations);
};

// The current UTC time in whole seconds, "yyyy-MM-ddTHH:mm:ssZ".
QString utcTimestampText();
