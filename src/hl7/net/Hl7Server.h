#pragma once

#include "core/ThrottledCount.h"
#include "hl7/net/Hl7Connection.h"

#include <QHostAddress>
#include <QTcpServer>

// The listening socket of an HL7 host that connects to the system. Only connections from the
// host's own address are taken, and only while the process has descriptors beyond its reserve;
// others are closed at once.
class Hl7Server : public QTcpServer {
    Q_OBJECT
public:
    struct Options {
        QByteArray startBlock;
        QByteArray endBlock;
        int hostId = 0;
        // An address, or a name resolved once here.
        QString hostAddress;
        int receiveLimit = 0;
        int idleTimeoutMs = 0;
        int frameTimeoutMs = 0;
    };
    Hl7Server(Options options, QObject* parent);

    bool accepts(const QHostAddress& peer) const;

signals:
    // A connection not opened yet: its worker opens it.
    void receiveConnection(Hl7ConnectionPtr connection);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    // Logs a connection closed at accept, at most once a second with how many were.
    void logClosed(const QString& why);

    Options m_options;
    QList<QHostAddress> m_allowed;
    ThrottledCount m_closed;
    ThrottledCount m_acceptFailed;
};
