#pragma once

#include "core/IService.h"
#include "notify/AmqpConnectionParams.h"

#include <QString>

#include <memory>

namespace Amqp {
class Listener;
}

// Consumes the worklist commands that an ordering system publishes to the broker, on a listener
// thread of its own; started only when "exchange/enabled" is on.
class ExchangeService : public IService {
public:
    struct Queue {
        QString name = QStringLiteral("Marvessa.MWL");
        QString exchange = QStringLiteral("Marvessa.RIS");
        QString routingKey = QStringLiteral("MWL");
    };

    // The broker given, the worklist queue.
    explicit ExchangeService(const AmqpConnectionParams& params);
    ExchangeService(const AmqpConnectionParams& params, const Queue& queue);
    ~ExchangeService() override;

    // The port is not used. False, with one ERROR line, when three connection tries in a row fail.
    bool startListener(unsigned int port) override;
    void stop() override;

    bool isConsuming() const;

private:
    const AmqpConnectionParams m_params;
    const Queue m_queue;
    std::unique_ptr<Amqp::Listener> m_listener;
};
