#pragma once

#include "db/DbResult.h"
#include "hl7/encoding/CodeTables.h"
#include "hl7/messages/Message.h"
#include "hl7/net/Hl7Answers.h"

#include <QString>
#include <QStringList>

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
    void storeAndSend(const std::shared_ptr<hl7::Message>& message);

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
    // What one run of a change's transaction came to: done (now or before), or refused and why.
    struct ChangeRun {
        enum class Outcome { Done, Refused };
        Outcome outcome;
        QString refusal;
        // What a refusal's answer names.
        hl7::ErrorRecord fault;
    };
    void changeOrder(const std::shared_ptr<hl7::Message>& message, const OrderChange& change);
    DbResult<ChangeRun> changeOnce(SqlConnection& connection, const std::shared_ptr<hl7::Message>& message,
                                   const OrderChange& change) const;
    // The refusal text, or empty when the change may go ahead.
    DbResult<QString> refusalOf(const std::shared_ptr<hl7::Message>& message, const OrderChange& change,
                                const Hl7OrderRecord& order, SqlConnection& connection) const;
    void storeNewOrder(const std::shared_ptr<hl7::Message>& message, const QString& receiveTime);
    void answerError(hl7::AckCode code, hl7::OrderControl control, const std::shared_ptr<hl7::Message>& message,
                     SqlConnection& connection, const hl7::ErrorRecord& fault = Hl7Answers::internalError());
    // Queues on the caller's connection (outside any transaction of its own) and sends.
    void queueAndSend(const std::shared_ptr<hl7::Message>& message, SqlConnection& connection);

    const HL7Converter& m_converter;
    const Hl7HostSettings& m_host;
    int m_workerNumber;
    Send m_send;
};
