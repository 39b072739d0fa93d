#pragma once

#include <QString>

// The rows of the HL7 tables. Statuses are those of the order-status table of HL7 (ORC-5):
// 1 SC, 2 IP, 3 A, 4 CM, 5 CA, 6 DC.

// An order received from an HL7 host and turned into a worklist entry (HL7_ORDER).
struct Hl7OrderRecord {
    quint64 id = 0;  // 0: no such order
    QString rawMessage;  // the order in storage text
    QString charset;
    QString receiverName;
    QString senderName;
    QString dateReceiving;
    qint16 status = 0;
    QString dateStatusUpdate;
    qint32 mwlId = 0;
};

// A status change of an order still to be reported (HL7_EVENT).
struct Hl7EventRecord {
    quint64 id = 0;
    quint8 status = 0;
    quint64 orderId = 0;
    QString eventTime;
    QString performedStationTitle;
    // Reported only once the host's send-complete timeout has passed since eventTime.
    bool deferred = false;
    qint32 source = 1;
};

// An outgoing message in storage text (HL7_FOR_SEND).
struct Hl7OutgoingMessage {
    quint64 id = 0;
    QString text;
};
