/*
 * Connects to an AMQP broker through rabbitmq-c, publishes single messages and turns the library's
 * codes into log text. amqpConnect goes through socket, login and channel in that order, and a
 * failure at any stage destroys the half-built connection. amqpPublish opens and closes a
 * connection around each message, and counts the reply to the channel close as part of its own
 * result. The handle is the shared state: it is non-null only while there is a connection to
 * destroy.
 */
#include "notify/AmqpConnection.h"

#include "core/logging/LogStream.h"
#include "settings/ExchangeSettings.h"

#include <amqp_tcp_socket.h>

#include <QHash>
#include <QUuid>
#include <QtDebug>

#include <atomic>
#include <sys/time.h>

namespace {

// This limit, the frame size in bytes and the heartbeat are what the client proposes at login; the
// broker may settle on lower values.
constexpr int channelMax = 2047;
constexpr int frameMax = 131072;
// rabbitmq-c runs no thread of its own and handles heartbeats only inside its calls, so a
// connection left idle for long can be dropped by the broker.
constexpr int heartbeatSeconds = 120;
// A broker host that swallows the connection attempt must not hold the caller for minutes.
constexpr int connectTimeoutSeconds = 30;
constexpr int replySuccess = AMQP_REPLY_SUCCESS;
// Mode 2 asks the broker to store the message on disk; it outlives a broker restart only in a
// durable queue.
constexpr int persistentDeliveryMode = 2;

// The result is a temporary at the call sites: its constData() is valid until the end of the full
// expression, so it may be passed to a call but not kept.
QByteArray local8(const QString& text)
{
    return text.toLocal8Bit();
}

void warnOnceAboutBuiltInLogin(const AmqpConnectionParams& params)
{
    static std::atomic<bool> warned{false};
    // exchange(true) returns the former value, so of several threads arriving together only one
    // logs. The flag is not touched while the login is another one.
    if (ExchangeSettings::isBuiltInLogin(params.user, params.password) && !warned.exchange(true))
        logWarn(LogModuleTag::Exchange) << "The AMQP broker is reached with the built-in login and password; set "
                                           "\"exchange/user\" and \"exchange/password\" for this site";
}

// Returns false in every case, so that a caller can log, clean up and leave in one statement. The
// null handle keeps the AmqpConnection destructor from closing it a second time.
bool failConnect(amqp_connection_state_t& handle, const QString& message)
{
    qCritical().noquote() << message;
    amqp_destroy_connection(handle);
    handle = nullptr;
    return false;
}

// Keyed by the library's negative status codes: general errors run from -1 down, TCP errors from
// -256 and SSL errors from -512.
const QHash<int, QString>& statusTexts()
{
    static const QHash<int, QString> texts{
        {0, QStringLiteral("Operation successful")},
        {-1, QStringLiteral("Memory allocation failed")},
        {-2, QStringLiteral("Incorrect or corrupt data was received from the broker")},
        {-3, QStringLiteral("An unknown AMQP class was received")},
        {-4, QStringLiteral("An unknown AMQP method was received")},
        {-5, QStringLiteral("Unable to resolve the hostname")},
        {-6, QStringLiteral("The broker advertised an incompaible AMQP version")},
        {-7, QStringLiteral("The connection to the broker has been closed")},
        {-8, QStringLiteral("Malformed AMQP URL")},
        {-9, QStringLiteral("A socket error occurred")},
        {-10, QStringLiteral("An invalid parameter was passed into the function")},
        {-11, QStringLiteral("The amqp_table_t object cannot be serialized because the output buffer is too small")},
        {-12, QStringLiteral("The wrong method was received")},
        {-13, QStringLiteral("Operation timed out")},
        {-14, QStringLiteral("The underlying system timer facility failed")},
        {-15, QStringLiteral("Timed out waiting for heartbeat")},
        {-16, QStringLiteral("Unexpected protocol state")},
        {-17, QStringLiteral("Underlying socket is closed")},
        {-18, QStringLiteral("Underlying socket is already open")},
        {-19, QStringLiteral("Broker does not support the requested SASL mechanism")},
        {-20, QStringLiteral("Parameter is unsupported in this version")},
        {-21, QStringLiteral("Internal value")},
        {-256, QStringLiteral("A generic TCP error occurred")},
        {-257, QStringLiteral("An error occurred trying to initialize the socket library")},
        {-258, QStringLiteral("Internal value")},
        {-512, QStringLiteral("A generic SSL error occurred")},
        {-513, QStringLiteral("SSL validation of hostname against peer certificate failed")},
        {-514, QStringLiteral("SSL validation of peer certificate failed")},
        {-515, QStringLiteral("SSL handshake failed")},
        {-516, QStringLiteral("SSL setting engine failed")},
        {-518, QStringLiteral("Internal value")},
    };
    return texts;
}

QString serverCloseText(const char* format, quint16 code, const amqp_bytes_t& text)
{
    // AMQP byte strings carry a length and no closing zero, so the length must be passed. The
    // broker's text is filled in last, so a percent marker inside it is not replaced. Code 404 on
    // a channel gives "Server channel error 404, message: " and that text.
    return QString::fromLatin1(format).arg(code).arg(
        QString::fromUtf8(static_cast<const char*>(text.bytes), static_cast<int>(text.len)));
}

QString serverExceptionText(const amqp_method_t& method)
{
    // decoded is an untyped pointer whose real structure follows from the method id, so the id
    // must be tested before the cast.
    if (method.id == AMQP_CONNECTION_CLOSE_METHOD) {
        const auto* close = static_cast<const amqp_connection_close_t*>(method.decoded);
        return serverCloseText("Server connection error %1, message: %2", close->reply_code, close->reply_text);
    }
    if (method.id == AMQP_CHANNEL_CLOSE_METHOD) {
        const auto* close = static_cast<const amqp_channel_close_t*>(method.decoded);
        return serverCloseText("Server channel error %1, message: %2", close->reply_code, close->reply_text);
    }
    // In base 16 the id shows its two halves, class and method: basic.ack, class 60 and method 80,
    // would read 3c0050.
    return QStringLiteral("Unknown server error, method id %1").arg(method.id, 0, 16);
}

bool checkReply(const amqp_rpc_reply_t& reply, const QString& context)
{
    if (reply.reply_type == AMQP_RESPONSE_NORMAL)
        return true;
    if (!context.isEmpty())
        qCritical().noquote() << context + QStringLiteral(" failed: ") + amqpReplyText(reply);
    return false;
}

}  // namespace

AmqpConnection::~AmqpConnection()
{
    // amqpClose nulls the handle, so a connection that was closed earlier is not closed again
    // here.
    if (handle)
        amqpClose(handle, params.channel);
}

bool amqpConnect(amqp_connection_state_t& handle, const AmqpConnectionParams& params)
{
    warnOnceAboutBuiltInLogin(params);
    // The former value is overwritten without a look, so the handle must be null on entry or its
    // connection is lost.
    handle = amqp_new_connection();
    // The socket belongs to the connection and is freed with it, so the failure paths need no
    // separate cleanup.
    amqp_socket_t* socket = amqp_tcp_socket_new(handle);
    if (!socket)
        return failConnect(handle, QStringLiteral("Creating TCP socket failed"));
    // This limit covers the opening of the TCP socket only, not the login that follows.
    struct timeval timeout {
        connectTimeoutSeconds, 0
    };
    if (amqp_socket_open_noblock(socket, local8(params.host).constData(), params.port, &timeout) != AMQP_STATUS_OK)
        return failConnect(handle, QStringLiteral("Opening TCP socket failed"));
    const amqp_rpc_reply_t login
        = amqp_login(handle, local8(params.virtualHost).constData(), channelMax, frameMax, heartbeatSeconds,
                     AMQP_SASL_METHOD_PLAIN, local8(params.user).constData(), local8(params.password).constData());
    if (login.reply_type != AMQP_RESPONSE_NORMAL)
        return failConnect(handle, QStringLiteral("Rabbit login failed: ") + amqpReplyText(login));
    amqp_channel_open(handle, static_cast<amqp_channel_t>(params.channel));
    // The outcome of the channel open is read from the connection's last reply, so no other call
    // may come between the two.
    const amqp_rpc_reply_t opened = amqp_get_rpc_reply(handle);
    if (opened.reply_type != AMQP_RESPONSE_NORMAL)
        return failConnect(handle, QStringLiteral("Open channel failed: ") + amqpReplyText(opened));
    return true;
}

bool amqpClose(amqp_connection_state_t& handle, int channel)
{
    // A handle that is already null gives false, the same as a channel that did not close
    // normally.
    if (!handle)
        return false;
    // The close calls answer with their reply; the connection's last reply is not theirs.
    const bool channelClosed
        = checkReply(amqp_channel_close(handle, static_cast<amqp_channel_t>(channel), replySuccess),
                     QStringLiteral("Closing channel"));
    // Tried even after the channel close failed. Its own failure is logged but does not change the
    // result, which speaks of the channel alone.
    checkReply(amqp_connection_close(handle, replySuccess), QStringLiteral("Closing connection"));
    // Must come after both replies are logged, because their texts lie in memory that belongs to
    // the connection.
    amqp_destroy_connection(handle);
    handle = nullptr;
    return channelClosed;
}

bool amqpCheckReply(amqp_connection_state_t handle, const QString& context)
{
    return checkReply(amqp_get_rpc_reply(handle), context);
}

QString amqpReplyText(const amqp_rpc_reply_t& reply)
{
    switch (reply.reply_type) {
    case AMQP_RESPONSE_NONE:
        return QStringLiteral("Missing RPC reply type");
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
        return QString::fromUtf8(amqp_error_string2(reply.library_error));
    case AMQP_RESPONSE_SERVER_EXCEPTION:
        return serverExceptionText(reply.reply);
    default:
        // A normal reply ends here too and has no text.
        return QString();
    }
}

QString amqpStatusText(int status)
{
    return statusTexts().value(status);
}

QByteArray messageHash(const amqp_table_t& headers)
{
    for (int entry = 0; entry < headers.num_entries; ++entry) {
        const amqp_table_entry_t& header = headers.entries[entry];
        const QByteArray key(static_cast<const char*>(header.key.bytes), static_cast<int>(header.key.len));
        // The key must match exactly, and a "hash" header of another kind, such as a number, is
        // passed over while the search goes on.
        if (key == "hash" && header.value.kind == AMQP_FIELD_KIND_UTF8)
            return QByteArray(static_cast<const char*>(header.value.value.bytes.bytes),
                              static_cast<int>(header.value.value.bytes.len));
    }
    // Without a usable header the id is new on every call, so asking twice about the same message
    // gives two different values.
    return QUuid::createUuid().toByteArray(QUuid::Id128);
}

bool amqpPublish(AmqpConnection& connection, const QString& exchange, const QString& body, const QString& routingKey,
                 const QByteArray& hash)
{
    // A failed connect has already cleaned up after itself, so there is nothing to close.
    if (!amqpConnect(connection.handle, connection.params))
        return false;
    // Kept in named variables because amqp_cstring_bytes only points at the characters; they must
    // live until the publish call returns.
    const QByteArray exchangeName = exchange.toUtf8();
    const QByteArray key = routingKey.toUtf8();
    const QByteArray bodyBytes = body.toUtf8();
    amqp_table_entry_t hashHeader;
    hashHeader.key = amqp_cstring_bytes("hash");
    hashHeader.value.kind = AMQP_FIELD_KIND_UTF8;
    hashHeader.value.value.bytes = amqp_cstring_bytes(hash.constData());
    amqp_basic_properties_t properties;
    // The library reads only the properties flagged here, so the unset members of the structure do
    // no harm. A further property needs its flag as well as its value.
    properties._flags = AMQP_BASIC_CONTENT_TYPE_FLAG | AMQP_BASIC_DELIVERY_MODE_FLAG | AMQP_BASIC_HEADERS_FLAG;
    properties.content_type = amqp_cstring_bytes("text/plain");
    properties.delivery_mode = persistentDeliveryMode;
    properties.headers.num_entries = 1;
    properties.headers.entries = &hashHeader;
    // The two zeros switch off the mandatory and immediate options, so a message that no queue
    // takes is dropped by the broker without an error here.
    const int status
        = amqp_basic_publish(connection.handle, static_cast<amqp_channel_t>(connection.params.channel),
                             amqp_cstring_bytes(exchangeName.constData()), amqp_cstring_bytes(key.constData()), 0, 0,
                             &properties, amqp_cstring_bytes(bodyBytes.constData()));
    // A failed publish does not return at once, because the connection still has to be closed.
    if (status != AMQP_STATUS_OK)
        qWarning().noquote() << QStringLiteral("Publishing message failed: ") + amqpStatusText(status);
    // Without publisher confirms, a refused message (an exchange that does not exist) shows only
    // as the broker closing the channel, which the close then reports.
    const bool channelKept = amqpClose(connection.handle, connection.params.channel);
    // AMQP_STATUS_OK only means that the message was sent. If the exchange does not exist, the
    // status is still OK, but the broker closes the channel, channelKept is false and so is the
    // result.
    return status == AMQP_STATUS_OK && channelKept;
}
