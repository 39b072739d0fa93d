#pragma once

#include <amqp.h>

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

// The tests' own AMQP client on a real broker, straight over rabbitmq-c: sets exchanges and
// queues up, publishes as an ordering system would and reads what the server published.
class BrokerClient {
public:
    struct Message {
        QString routingKey;
        QString contentType;
        int deliveryMode = 0;
        QMap<QString, QByteArray> textHeaders;
        QByteArray body;
    };

    explicit BrokerClient(int port);
    ~BrokerClient();
    BrokerClient(const BrokerClient&) = delete;
    BrokerClient& operator=(const BrokerClient&) = delete;

    bool isConnected() const { return m_handle != nullptr; }
    bool declareExchange(const QString& name);
    // A durable queue bound to the exchange with the routing key.
    bool declareBoundQueue(const QString& queue, const QString& exchange, const QString& routingKey);
    bool publish(const QString& exchange, const QString& routingKey, const QByteArray& body);
    // The next message of the queue, acknowledged; waits up to the time-out.
    std::optional<Message> take(const QString& queue, int timeoutMs = 10000);
    // Messages ready in the queue (not those delivered and unacknowledged); -1 on failure.
    int readyCount(const QString& queue);

private:
    bool replyIsNormal();

    amqp_connection_state_t m_handle = nullptr;
};
