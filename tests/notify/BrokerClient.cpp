/*
 * Runs a synchronous AMQP client over one connection and one channel, both opened in the
 * constructor and closed in the destructor. Setup calls send a request and judge it by the
 * broker's last RPC reply, while take() polls a queue and copies the message into Qt types. A
 * failed constructor leaves the handle null and the broker calls use it unchecked, so
 * isConnected() has to be asked first. In AMQP an error such as a missing queue closes the
 * channel, after which later calls on the same object fail too.
 */
#include "BrokerClient.h"

#include <amqp_tcp_socket.h>

#include <QDeadlineTimer>
#include <QThread>

namespace {

constexpr amqp_channel_t channel = 1;

// The result points into text and owns nothing. Callers pass toUtf8() temporaries, which live
// until the end of the full call expression, so the view must not be stored. The length stops at
// the first zero byte.
amqp_bytes_t bytes(const QByteArray& text)
{
    return amqp_cstring_bytes(text.constData());
}

// Makes a deep copy, so the result outlives the library buffer it came from.
QByteArray fromBytes(const amqp_bytes_t& value)
{
    return QByteArray(static_cast<const char*>(value.bytes), static_cast<int>(value.len));
}

QMap<QString, QByteArray> textHeadersOf(const amqp_basic_properties_t& properties)
{
    QMap<QString, QByteArray> headers;
    if (!(properties._flags & AMQP_BASIC_HEADERS_FLAG))
        return headers;
    for (int entry = 0; entry < properties.headers.num_entries; ++entry) {
        const amqp_table_entry_t& header = properties.headers.entries[entry];
        if (header.value.kind == AMQP_FIELD_KIND_UTF8)
            headers.insert(QString::fromUtf8(fromBytes(header.key)), fromBytes(header.value.value.bytes));
    }
    return headers;
}

}  // namespace

BrokerClient::BrokerClient(int port)
{
    m_handle = amqp_new_connection();
    // The connection owns the socket, so amqp_destroy_connection() frees both. The && chain stops
    // at the first step that fails.
    amqp_socket_t* socket = amqp_tcp_socket_new(m_handle);
    const bool open = socket && amqp_socket_open(socket, "127.0.0.1", port) == AMQP_STATUS_OK
        && amqp_login(m_handle, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, "guest", "guest").reply_type
            == AMQP_RESPONSE_NORMAL
        && amqp_channel_open(m_handle, channel) && replyIsNormal();
    if (!open) {
        amqp_destroy_connection(m_handle);
        m_handle = nullptr;
    }
}

BrokerClient::~BrokerClient()
{
    if (!m_handle)
        return;
    amqp_channel_close(m_handle, channel, AMQP_REPLY_SUCCESS);
    amqp_connection_close(m_handle, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(m_handle);
}

bool BrokerClient::replyIsNormal()
{
    return amqp_get_rpc_reply(m_handle).reply_type == AMQP_RESPONSE_NORMAL;
}

bool BrokerClient::declareExchange(const QString& name)
{
    amqp_exchange_declare(m_handle, channel, bytes(name.toUtf8()), amqp_cstring_bytes("direct"), 0, 1, 0, 0,
                          amqp_empty_table);
    return replyIsNormal();
}

bool BrokerClient::declareBoundQueue(const QString& queue, const QString& exchange, const QString& routingKey)
{
    amqp_queue_declare(m_handle, channel, bytes(queue.toUtf8()), 0, 1, 0, 0, amqp_empty_table);
    if (!replyIsNormal())
        return false;
    amqp_queue_bind(m_handle, channel, bytes(queue.toUtf8()), bytes(exchange.toUtf8()), bytes(routingKey.toUtf8()),
                    amqp_empty_table);
    return replyIsNormal();
}

bool BrokerClient::publish(const QString& exchange, const QString& routingKey, const QByteArray& body)
{
    amqp_basic_properties_t properties;
    // The flags tell the library which fields are set; the rest of the struct stays uninitialised
    // and is not read.
    properties._flags = AMQP_BASIC_DELIVERY_MODE_FLAG;
    properties.delivery_mode = 2;
    // Built from the size instead of with bytes(), so a body containing zero bytes goes out whole.
    amqp_bytes_t content{static_cast<size_t>(body.size()), const_cast<char*>(body.constData())};
    // A publish has no reply in AMQP: true means the message was sent, not that a queue received
    // it.
    return amqp_basic_publish(m_handle, channel, bytes(exchange.toUtf8()), bytes(routingKey.toUtf8()), 0, 0,
                              &properties, content)
        == AMQP_STATUS_OK;
}

std::optional<BrokerClient::Message> BrokerClient::take(const QString& queue, int timeoutMs)
{
    // A time-out of 0 has expired already, so the queue is not asked even once.
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // The last argument is no_ack: the broker drops the message as it hands it over. An empty
        // queue also gives a normal reply, only with another method id, which leads to the sleep
        // and the next round.
        const amqp_rpc_reply_t reply = amqp_basic_get(m_handle, channel, bytes(queue.toUtf8()), 1);
        if (reply.reply_type != AMQP_RESPONSE_NORMAL)
            return std::nullopt;
        if (reply.reply.id == AMQP_BASIC_GET_OK_METHOD) {
            const auto* got = static_cast<const amqp_basic_get_ok_t*>(reply.reply.decoded);
            amqp_message_t message;
            if (amqp_read_message(m_handle, channel, &message, 0).reply_type != AMQP_RESPONSE_NORMAL)
                return std::nullopt;
            Message result;
            result.routingKey = QString::fromUtf8(fromBytes(got->routing_key));
            if (message.properties._flags & AMQP_BASIC_CONTENT_TYPE_FLAG)
                result.contentType = QString::fromUtf8(fromBytes(message.properties.content_type));
            if (message.properties._flags & AMQP_BASIC_DELIVERY_MODE_FLAG)
                result.deliveryMode = message.properties.delivery_mode;
            result.textHeaders = textHeadersOf(message.properties);
            result.body = fromBytes(message.body);
            amqp_destroy_message(&message);
            return result;
        }
        QThread::msleep(20);
    }
    return std::nullopt;
}

int BrokerClient::readyCount(const QString& queue)
{
    // The 1 makes the declaration passive: it reports on an existing queue and never creates one.
    amqp_queue_declare_ok_t* declared
        = amqp_queue_declare(m_handle, channel, bytes(queue.toUtf8()), 1, 0, 0, 0, amqp_empty_table);
    return declared && replyIsNormal() ? static_cast<int>(declared->message_count) : -1;
}
