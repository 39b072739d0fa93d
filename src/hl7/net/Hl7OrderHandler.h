#pragma once

#include "hl7/encoding/CodeTables.h"
#include "hl7/messages/Message.h"

#include <QSharedPointer>

#include <functional>

class HL7Converter;
class SqlConnection;
struct Hl7HostSettings;
struct Hl7OrderRecord;

// What one host does with an order it received: a new order becomes a worklist entry with its
// HL7_ORDER row, a cancel or discontinue changes the entry's step, and each is answered. Runs on
// the host's worker thread; nothing it is given by the peer leaves it as an exception.
class Hl7OrderHandler {
public:
    // Writes a message to the connection that delivered the order; the id is its HL7_FOR_SEND row
    // (-1: none).
    using Send = std::function<void(qint64 id, const std::shared_ptr<hl7::Message>& message)>;

    Hl7OrderHandler(const HL7Converter& converter, const Hl7HostSettings& host, int workerNumber, Send send);

    // Dispatches an order message by its order control; other messages get the application ACK.
    void handle(const std::shared_ptr<hl7::Message>& message, const QString& receiveTime);
    void handleNewOrder(const std::shared_ptr<hl7::Message>& message, const QString& receiveTime);
    void handleOrderCancel(const std::shared_ptr<hl7::Message>& message);
    void handleOrderDiscontinue(const std::shared_ptr<hl7::Message>& message);

    // Queues the message in HL7_FOR_SEND (addressed to its MSH-5) and sends it with its row id;
    // a message that cannot be queued is sent once without a row.
    void storeAndSend(const std::shared_ptr<hl7::Message>& message, QSharedPointer<SqlConnection> connection);

private:
    // What differs between a cancel and a discontinue.
    struct OrderChange {
        const char* gerund;
        const char* verb;
        quint8 doneStatus;
        QStringList allowedStepStatuses;
        QString newStepStatus;
        hl7::OrderControl done;
        hl7::OrderControl refused;
    };
    void changeOrder(const std::shared_ptr<hl7::Message>& message, const OrderChange& change);
    // The refusal text, or empty when the change may go ahead.
    QString refusalOf(const std::shared_ptr<hl7::Message>& message, const OrderChange& change,
                      const Hl7OrderRecord& order, QSharedPointer<SqlConnection> connection) const;
    void storeNewOrder(const std::shared_ptr<hl7::Message>& message, const QString& receiveTime);
    void answerError(hl7::AckCode code, hl7::OrderControl control, const std::shared_ptr<hl7::Message>& message,
                     QSharedPointer<SqlConnection> connection);
    void sendError(hl7::AckCode code, hl7::OrderControl control, const std::shared_ptr<hl7::Message>& message);

    const HL7Converter& m_converter;
    const Hl7HostSettings& m_host;
    int m_workerNumber;
    Send m_send;
};
