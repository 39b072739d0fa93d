#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QIODevice>
#include <QList>

class QSocketNotifier;

namespace Http {

// The accepted TCP socket of one HTTP connection, on its own descriptor. QTcpSocket closes its
// descriptor the moment it reads the client's end of input and drops what it still had to send,
// so a client that shuts down its sending side after its request (as nc -N and some proxies do)
// got no answer. Here the end of input is only reported (readChannelFinished); sending goes on
// until the owner aborts the socket, which it does once the answers are out.
//
// Reads go straight to the kernel, whose receive buffer holds back a client that sends faster than
// its requests are read. Writes are queued and sent as the socket drains, each send reported by
// bytesWritten, as with QTcpSocket.
class ConnectionSocket : public QIODevice {
    Q_OBJECT
public:
    explicit ConnectionSocket(QObject* parent = nullptr);
    ~ConnectionSocket() override;

    // Takes the connected descriptor over; false when it can't be used (the caller still owns it).
    bool adopt(qintptr descriptor);
    qintptr socketDescriptor() const { return m_descriptor; }
    QHostAddress peerAddress() const { return m_peer; }
    QHostAddress localAddress() const { return m_local; }
    quint16 localPort() const { return m_localPort; }
    // The client has shut down its sending side: nothing more will arrive.
    bool inputEnded() const { return m_inputEnded; }
    // Reads and drops up to maxBytes of what the client sent; the number of bytes dropped.
    qint64 discard(qint64 maxBytes);
    // Ends sending with a FIN after what the kernel already holds; the caller waits for
    // bytesToWrite() to reach 0 first.
    void shutDownSending();
    // Closes the descriptor at once; what is still queued is dropped.
    void abort();

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    void close() override;

signals:
    // The connection broke (a reset, or a send that failed); errorString() says why.
    void failed();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    void readable();
    void writable();
    void dropSent(qint64 count);
    void fail(int error);

    int m_descriptor = -1;
    QHostAddress m_peer;
    QHostAddress m_local;
    quint16 m_localPort = 0;
    QSocketNotifier* m_reader = nullptr;
    QSocketNotifier* m_writer = nullptr;
    QList<QByteArray> m_queued;  // written and not yet sent, in order
    qint64 m_queuedBytes = 0;
    qint64 m_sentOfFirst = 0;  // bytes of m_queued.first() already sent
    bool m_inputEnded = false;
};

}
