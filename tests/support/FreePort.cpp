#include "support/FreePort.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>

#include <stdexcept>

quint16 freeTcpPort()
{
    constexpr int first = 20000;
    constexpr int last = 32000;
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<quint16>(QRandomGenerator::global()->bounded(first, last + 1));
        QTcpServer probe;
        if (probe.listen(QHostAddress::AnyIPv4, port))
            return port;
    }
    throw std::runtime_error("no free TCP port between 20000 and 32000");
}

bool waitUntilPortTaken(quint16 port, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::AnyIPv4, port))
            return true;
        probe.close();
        QThread::msleep(5);
    }
    return false;
}
