#pragma once

#include "notify/AmqpConnectionParams.h"

#include <amqp.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QMap>
#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QVector>
#include <QWaitCondition>

#include <functional>

namespace Amqp {

// One queue to consume; the routing key is also the consumer tag.
struct QueueSubscription {
    QByteArray queue;
    QByteArray exchange;
    QByteArray routingKey;
};

struct MessageHandlerResult {
    qint64 deliveryTag = 0;
    bool success = false;
    // For a failure: whether it may pass (the database was away), so the message is worth
    // delivering again; otherwise the message itself is at fault and is rejected for good.
    bool retry = false;
};

// (delivery tag, body, hash). Runs on a pool thread, several at once.
using MessageHandler = std::function<MessageHandlerResult(qint64, const QByteArray&, const QByteArray&)>;

enum AckMode : quint8 {
    // Every handled message is acknowledged.
    AckEvery = 1,
    // Successes are acknowledged; failures are rejected (dead-lettered where the queue has a
    // dead-letter exchange) or, when they may pass, handed back to the queue after a pause.
    AckSuccesses = 2,
};

// Keeps one broker connection and channel open on its own thread, consumes the subscribed queues,
// runs the handler of each message's consumer tag on a pool of 8 threads (the prefetch count) and
// settles the messages on the next pass, at most about 100 ms later. A lost connection is tried
// again every 10 s and every queue subscribed anew.
class Listener : public QThread {
    Q_OBJECT
public:
    Listener(const AmqpConnectionParams& params, quint8 ackMode);
    // Waits for handlers still running; the owner stops the thread first.
    ~Listener() override;

    // Both before the thread starts.
    void addQueue(const QString& queue, const QString& exchange, const QString& routingKey);
    void addHandler(const QString& consumerTag, const MessageHandler& handler);

    // Closes the connection and ends the thread's event loop; a pass in progress ends first, a
    // reconnect pause is cut short, and the messages being handled are finished and settled.
    void stopListening();
    bool isConnected() const;

    // Takes the result of a finished handler of a delivery on the given connection; any thread.
    void messageHandled(const MessageHandlerResult& result, quint64 connectionNumber);

public slots:
    // One pass: connect and subscribe when disconnected, else settle and consume one message.
    void listen();

protected:
    void run() override;

private:
    enum class Settlement { Ack, Reject, Requeue };
    struct PendingSettlement {
        qint64 deliveryTag;
        Settlement settlement;
        QDeadlineTimer due;
    };

    bool stopRequested() const;
    void connectAndSubscribe();
    bool subscribeQueue(const QueueSubscription& subscription);
    void pauseBeforeReconnect();
    enum SettleWhich { SettleDue, SettleAll };
    void settlePending(SettleWhich which);
    void consumeOne();
    void dropConnection(int libraryError);
    void dispatch(const amqp_envelope_t& envelope);

    amqp_connection_state_t m_handle = nullptr;
    const AmqpConnectionParams m_params;
    const quint8 m_ackMode;
    QVector<QueueSubscription> m_subscriptions;
    QMap<QString, MessageHandler> m_handlers;

    mutable QMutex m_ackLock;
    QVector<PendingSettlement> m_pending;
    bool m_connected = false;
    // Counts the connections made, so that a result arriving after a reconnect is not settled
    // with a delivery tag the new channel never gave.
    quint64 m_connectionNumber = 0;
    QMutex m_passLock;
    mutable QMutex m_stopLock;
    QWaitCondition m_stopChanged;
    bool m_stop = false;
    QThreadPool m_pool;
};

}  // namespace Amqp
