/*
 * Consumes messages from an AMQP broker on one thread and handles them on a pool. A timer calls
 * listen(), which either connects and subscribes or settles finished messages and takes the next
 * one; dispatch() copies it for a worker, whose result comes back through messageHandled() into
 * m_pending. The broker handle is used only under m_passLock, and workers leave it alone.
 * m_ackLock guards the pending list and the writes to the connection state, m_stopLock the stop
 * flag; where two locks are held, the pass lock was taken first. Queues and handlers must be added
 * before the thread starts.
 */
#include "notify/AmqpListener.h"

#include "core/logging/LogStream.h"
#include "notify/AmqpConnection.h"

#include <QTimer>
#include <QtConcurrent>
#include <QtDebug>

#include <exception>
#include <sys/time.h>

namespace Amqp {

namespace {

constexpr int passIntervalMs = 100;
constexpr int consumeTimeoutUs = 100000;
constexpr int reconnectPauseMs = 10000;
// A message whose failure may pass goes back to the queue after this pause, so that an outage
// does not turn into a loop of deliveries.
constexpr int requeuePauseMs = 1000;
constexpr int prefetchCount = 8;
constexpr int handlerThreads = 8;

QString reconnectReason(int libraryError)
{
    switch (libraryError) {
    case AMQP_STATUS_UNEXPECTED_STATE:
        return QStringLiteral("Reconnect cause unexpected state");
    case AMQP_STATUS_SOCKET_ERROR:
        return QStringLiteral("Reconnect closed socket");
    case AMQP_STATUS_CONNECTION_CLOSED:
        return QStringLiteral("Reconnect closed connection");
    default:
        return QStringLiteral("Reconnect with unknown error");
    }
}

// Wraps the text without copying it, so the array must outlive the library call; the length is
// counted up to the first zero byte.
amqp_bytes_t bytesOf(const QByteArray& text)
{
    return amqp_cstring_bytes(text.constData());
}

// Copies the bytes, because the envelope they belong to is destroyed while a worker may still need
// them.
QByteArray toByteArray(const amqp_bytes_t& bytes)
{
    return QByteArray(static_cast<const char*>(bytes.bytes), static_cast<int>(bytes.len));
}

MessageHandlerResult runHandler(const MessageHandler& handler, qint64 deliveryTag, const QByteArray& body,
                                const QByteArray& hash)
{
    // An exception becomes a failure without retry, so under AckSuccesses the message is rejected
    // instead of coming round again. Catching it here also lets a result reach messageHandled().
    try {
        return handler(deliveryTag, body, hash);
    } catch (const std::exception& error) {
        logError(LogModuleTag::Exchange) << "Message handler failed: " << error.what();
    } catch (...) {
        logError(LogModuleTag::Exchange) << "Message handler failed with an unknown exception";
    }
    return MessageHandlerResult{deliveryTag, false, false};
}

}  // namespace

Listener::Listener(const AmqpConnectionParams& params, quint8 ackMode) : m_params(params), m_ackMode(ackMode)
{
    m_pool.setMaxThreadCount(handlerThreads);
}

Listener::~Listener()
{
    m_pool.waitForDone();
}

void Listener::addQueue(const QString& queue, const QString& exchange, const QString& routingKey)
{
    m_subscriptions.append(QueueSubscription{queue.toUtf8(), exchange.toUtf8(), routingKey.toUtf8()});
}

void Listener::addHandler(const QString& consumerTag, const MessageHandler& handler)
{
    m_handlers.insert(consumerTag, handler);
}

void Listener::run()
{
    {
        QMutexLocker lock(&m_stopLock);
        m_stop = false;
    }
    QTimer timer;
    timer.setInterval(passIntervalMs);
    // The listener object belongs to the thread that created it, so an automatic connection would
    // queue listen() over there; a direct one runs it on this thread, where the timer fires.
    connect(&timer, &QTimer::timeout, this, &Listener::listen, Qt::DirectConnection);
    timer.start();
    exec();
}

void Listener::stopListening()
{
    {
        // The flag is set before the pass lock is requested: a pass sitting in the reconnect pause
        // holds that lock for up to 10 s and ends early only when woken.
        QMutexLocker lock(&m_stopLock);
        m_stop = true;
        m_stopChanged.wakeAll();
    }
    QMutexLocker pass(&m_passLock);
    // Messages being handled are finished and settled before the channel closes, so that the
    // broker does not hand them out again.
    m_pool.waitForDone();
    if (m_connected) {
        settlePending(SettleAll);
        amqpClose(m_handle, m_params.channel);
    }
    QMutexLocker ack(&m_ackLock);
    m_connected = false;
    QThread::quit();
}

bool Listener::isConnected() const
{
    QMutexLocker lock(&m_ackLock);
    return m_connected;
}

bool Listener::stopRequested() const
{
    QMutexLocker lock(&m_stopLock);
    return m_stop;
}

void Listener::listen()
{
    QMutexLocker pass(&m_passLock);
    if (stopRequested())
        return;
    if (!isConnected()) {
        connectAndSubscribe();
        return;
    }
    settlePending(SettleDue);
    amqp_maybe_release_buffers(m_handle);
    consumeOne();
}

void Listener::connectAndSubscribe()
{
    if (!amqpConnect(m_handle, m_params)) {
        pauseBeforeReconnect();
        return;
    }
    for (const QueueSubscription& subscription : qAsConst(m_subscriptions)) {
        if (!subscribeQueue(subscription)) {
            amqpClose(m_handle, m_params.channel);
            pauseBeforeReconnect();
            return;
        }
    }
    QMutexLocker ack(&m_ackLock);
    m_connected = true;
    ++m_connectionNumber;
    // Delivery tags of an earlier connection mean nothing on this one.
    m_pending.clear();
}

void Listener::pauseBeforeReconnect()
{
    qInfo() << "Trying reconnect to broker";
    QMutexLocker lock(&m_stopLock);
    if (!m_stop)
        m_stopChanged.wait(&m_stopLock, reconnectPauseMs);
}

bool Listener::subscribeQueue(const QueueSubscription& subscription)
{
    const QString queue = QString::fromUtf8(subscription.queue);
    const amqp_channel_t channel = static_cast<amqp_channel_t>(m_params.channel);
    // Declares a durable queue. Repeating this after a reconnect changes nothing, but the broker
    // refuses an existing queue whose properties differ.
    amqp_queue_declare(m_handle, channel, bytesOf(subscription.queue), 0, 1, 0, 0, amqp_empty_table);
    if (!amqpCheckReply(m_handle, QStringLiteral("Declaring queue %1").arg(queue)))
        return false;
    amqp_queue_bind(m_handle, channel, bytesOf(subscription.queue), bytesOf(subscription.exchange),
                    bytesOf(subscription.routingKey), amqp_empty_table);
    if (!amqpCheckReply(m_handle, QStringLiteral("Binding queue %1").arg(queue)))
        return false;
    // Must come before the consume call, as the limit applies to consumers started later. RabbitMQ
    // counts it per consumer: three queues can have 24 messages out, of which eight are handled
    // and the rest wait in the pool.
    amqp_basic_qos(m_handle, channel, 0, prefetchCount, 0);
    if (!amqpCheckReply(m_handle, QStringLiteral("Setting qos for queue %1").arg(queue)))
        return false;
    // The routing key serves as consumer tag, by which dispatch() finds the handler, so it must
    // match the tag given to addHandler() and be unique on the channel. Acknowledgements stay on,
    // hence each delivery needs settling.
    amqp_basic_consume(m_handle, channel, bytesOf(subscription.queue), bytesOf(subscription.routingKey), 0, 0, 0,
                       amqp_empty_table);
    return amqpCheckReply(m_handle, QStringLiteral("Consuming in the queue %1").arg(queue));
}

void Listener::settlePending(SettleWhich which)
{
    QMutexLocker ack(&m_ackLock);
    const amqp_channel_t channel = static_cast<amqp_channel_t>(m_params.channel);
    QVector<PendingSettlement> later;
    for (const PendingSettlement& pending : qAsConst(m_pending)) {
        // A requeue due in 1000 ms is carried over for about ten passes; SettleAll sends it at
        // once, since the channel is about to close.
        if (which == SettleDue && !pending.due.hasExpired()) {
            later.append(pending);
            continue;
        }
        const auto tag = static_cast<uint64_t>(pending.deliveryTag);
        // Settled one by one, since handlers finish in any order.
        if (pending.settlement == Settlement::Ack)
            amqp_basic_ack(m_handle, channel, tag, 0);
        else
            amqp_basic_reject(m_handle, channel, tag, pending.settlement == Settlement::Requeue ? 1 : 0);
    }
    m_pending = later;
}

void Listener::consumeOne()
{
    amqp_envelope_t envelope;
    struct timeval timeout {
        0, consumeTimeoutUs
    };
    const amqp_rpc_reply_t reply = amqp_consume_message(m_handle, &envelope, &timeout, 0);
    if (reply.reply_type != AMQP_RESPONSE_NORMAL) {
        // A timeout only means that no message came within 0.1 s; any other abnormal reply costs
        // the connection.
        if (reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION && reply.library_error == AMQP_STATUS_TIMEOUT)
            return;
        dropConnection(reply.library_error);
        return;
    }
    dispatch(envelope);
    amqp_destroy_envelope(&envelope);
}

void Listener::dropConnection(int libraryError)
{
    qWarning().noquote() << amqpStatusText(libraryError);
    qInfo().noquote() << reconnectReason(libraryError);
    {
        QMutexLocker ack(&m_ackLock);
        m_connected = false;
    }
    amqpClose(m_handle, m_params.channel);
}

void Listener::dispatch(const amqp_envelope_t& envelope)
{
    const QString consumerTag = QString::fromUtf8(toByteArray(envelope.consumer_tag));
    const auto handler = m_handlers.constFind(consumerTag);
    // A delivery nobody handles stays unsettled until the channel closes.
    if (handler == m_handlers.constEnd())
        return;
    const bool hasHeaders = envelope.message.properties._flags & AMQP_BASIC_HEADERS_FLAG;
    const QByteArray hash = messageHash(hasHeaders ? envelope.message.properties.headers : amqp_empty_table);
    const QByteArray body = toByteArray(envelope.message.body);
    const auto deliveryTag = static_cast<qint64>(envelope.delivery_tag);
    qDebug().noquote() << QStringLiteral("Consumed message with tag %1 delivery tag: %2 hash: %3")
                              .arg(consumerTag)
                              .arg(deliveryTag)
                              .arg(QString::fromUtf8(hash));
    // The handler, the texts and the connection number are captured by value, so the number stays
    // that of the delivering connection even if a reconnect happens meanwhile.
    const MessageHandler run = handler.value();
    const quint64 connectionNumber = m_connectionNumber;
    QtConcurrent::run(&m_pool, [this, run, deliveryTag, body, hash, connectionNumber] {
        messageHandled(runHandler(run, deliveryTag, body, hash), connectionNumber);
    });
}

void Listener::messageHandled(const MessageHandlerResult& result, quint64 connectionNumber)
{
    qDebug().noquote() << QStringLiteral("Message with delivery tag %1 handled %2")
                              .arg(result.deliveryTag)
                              .arg(result.success ? QStringLiteral("successfully") : QStringLiteral("unsuccess"));
    // Starts as an acknowledgement that is already due. Under AckEvery a failure keeps it; under
    // AckSuccesses a failure with retry becomes a requeue due in 1000 ms, one without retry a
    // reject due at once.
    PendingSettlement pending{result.deliveryTag, Settlement::Ack, QDeadlineTimer(0)};
    if (m_ackMode == AckSuccesses && !result.success) {
        pending.settlement = result.retry ? Settlement::Requeue : Settlement::Reject;
        if (result.retry)
            pending.due = QDeadlineTimer(requeuePauseMs);
    } else if (m_ackMode != AckEvery && m_ackMode != AckSuccesses) {
        return;
    }
    QMutexLocker ack(&m_ackLock);
    // A result from connection 1 arriving on connection 2 is dropped, as the broker redelivers
    // what the closed channel left unsettled.
    if (connectionNumber == m_connectionNumber && m_connected)
        m_pending.append(pending);
}

}  // namespace Amqp
