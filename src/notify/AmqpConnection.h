#pragma once

#include "notify/AmqpConnectionParams.h"

#include <amqp.h>

#include <QByteArray>
#include <QString>

// One broker connection with one channel, over rabbitmq-c. The handle is null while closed; a
// connection still open when the object ends is closed then.
struct AmqpConnection {
    explicit AmqpConnection(const AmqpConnectionParams& connectionParams) : params(connectionParams) { }
    ~AmqpConnection();
    AmqpConnection(const AmqpConnection&) = delete;
    AmqpConnection& operator=(const AmqpConnection&) = delete;

    amqp_connection_state_t handle = nullptr;
    AmqpConnectionParams params;
};

// Opens a connection and its channel into the handle. A failed attempt logs why, leaves nothing
// behind and the handle null.
bool amqpConnect(amqp_connection_state_t& handle, const AmqpConnectionParams& params);
// Closes the channel and the connection (failures are only logged) and nulls the handle. True when
// the channel was still open and closed normally.
bool amqpClose(amqp_connection_state_t& handle, int channel);
// Whether the last synchronous call on the connection was answered normally; logs the failure
// under the context's name unless the context is empty.
bool amqpCheckReply(amqp_connection_state_t handle, const QString& context);
QString amqpReplyText(const amqp_rpc_reply_t& reply);
// The text of a rabbitmq-c status code; empty for an unknown one.
QString amqpStatusText(int status);
// The message's "hash" header when it has a text one, else a fresh random id (32 lower-case
// hexadecimal digits).
QByteArray messageHash(const amqp_table_t& headers);
// Connects, publishes one persistent text message with its hash header, and closes.
bool amqpPublish(AmqpConnection& connection, const QString& exchange, const QString& body, const QString& routingKey,
                 const QByteArray& hash);
