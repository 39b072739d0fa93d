/*
 * Checks that the broker can be reached, then leaves the consuming to a listener thread that
 * passes worklist messages to MwlMessageHandler. The listener object exists from a successful
 * start until stop, which may be called again without effect.
 */
#include "notify/ExchangeService.h"

#include "core/logging/LogStream.h"
#include "notify/AmqpConnection.h"
#include "notify/AmqpListener.h"
#include "notify/MwlMessageHandler.h"

namespace {

constexpr int connectTries = 3;

// Each try uses a fresh connection state, and a successful one is closed at once: it only proves
// that the broker answers.
bool brokerAnswers(const AmqpConnectionParams& params)
{
    for (int attempt = 0; attempt < connectTries; ++attempt) {
        amqp_connection_state_t probe = nullptr;
        if (amqpConnect(probe, params)) {
            amqpClose(probe, params.channel);
            return true;
        }
    }
    return false;
}

}  // namespace

ExchangeService::ExchangeService(const AmqpConnectionParams& params) : ExchangeService(params, Queue())
{
}

ExchangeService::ExchangeService(const AmqpConnectionParams& params, const Queue& queue)
    : m_params(params), m_queue(queue)
{
}

ExchangeService::~ExchangeService()
{
    stop();
}

bool ExchangeService::startListener(unsigned int)
{
    if (!brokerAnswers(m_params)) {
        logError(LogModuleTag::Exchange) << "Connection to RabbinMQ server failed. Messages will not consumed";
        return false;
    }
    m_listener = std::make_unique<Amqp::Listener>(m_params, Amqp::AckSuccesses);
    // The queue and its handler are registered before the thread starts, both under the same
    // routing key.
    m_listener->addQueue(m_queue.name, m_queue.exchange, m_queue.routingKey);
    m_listener->addHandler(m_queue.routingKey, &MwlMessageHandler);
    m_listener->start(QThread::InheritPriority);
    logInfo(LogModuleTag::Exchange) << "Consuming messages from RabbitMQ";
    return true;
}

void ExchangeService::stop()
{
    if (!m_listener)
        return;
    // The thread must have ended before reset() deletes its object, hence the request, the wait
    // and only then the deletion.
    m_listener->stopListening();
    m_listener->wait();
    m_listener.reset();
    logInfo(LogModuleTag::Exchange) << "Consuming stopped";
}

bool ExchangeService::isConsuming() const
{
    return m_listener && m_listener->isConnected();
}
