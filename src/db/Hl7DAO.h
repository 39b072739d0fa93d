#pragma once

#include "db/Hl7Records.h"

#include <QSharedPointer>
#include <QStringList>
#include <QVector>

class SqlConnection;

// The statements of the HL7 tables. Each returns whether it ran; a null connection runs the
// statement on one of its own. Times are UTC texts "yyyy-MM-ddTHH:mm:ssZ" (utcTimestampText).
class Hl7DAO {
public:
    using Connection = QSharedPointer<SqlConnection>;

    // Sets the record's id.
    static bool insertOrder(Hl7OrderRecord& order, Connection connection);
    // Sets the record's status and its status time (now).
    static bool updateOrderStatus(Hl7OrderRecord& order, quint8 status, Connection connection);
    // The record's id stays 0 when there is no such order.
    static bool findOrderById(Hl7OrderRecord& order, quint64 id, Connection connection);
    static bool findOrderByMwlId(Hl7OrderRecord& order, quint64 mwlId, Connection connection);
    // Whether the table holds any order; true also when the question fails.
    static bool anyOrder();

    // Sets the record's id.
    static bool insertEvent(Hl7EventRecord& event, Connection connection);
    // Moves the event time to now.
    static bool updateEventTime(const Hl7EventRecord& event, Connection connection);
    static bool deleteEvent(const Hl7EventRecord& event, Connection connection);
    // The events of the orders whose worklist entry has this study.
    static bool selectEventsOfStudy(QVector<Hl7EventRecord>& events, const QString& studyUid, Connection connection);
    // At most `limit` events, those to report at once first, oldest first.
    static bool selectEvents(QVector<Hl7EventRecord>& events, int limit, Connection connection);

    static bool insertOutgoing(const QString& text, const QString& destination, Connection connection, quint64& id);
    // The messages for any of the destinations; none for an empty list, without a statement.
    static bool selectOutgoing(const QStringList& destinations, QVector<Hl7OutgoingMessage>& messages,
                               Connection connection);
    static bool removeOutgoing(quint64 id, Connection connection);

    // The SELECT of selectOutgoing and its binds, for n destinations.
    static QString outgoingQueryText(int destinations);
};

// The current UTC time in whole seconds, "yyyy-MM-ddTHH:mm:ssZ".
QString utcTimestampText();
