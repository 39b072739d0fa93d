#pragma once

#include "hl7/net/Hl7FrameReader.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <memory>
#include <optional>

// An HL7 system on loopback as the tests play it: connects to a host port (from a chosen local
// address), writes raw bytes or framed messages and reads the framed messages it gets back.
class Hl7TestPeer {
public:
    Hl7TestPeer() = default;
    // The side of a connection the system opened towards a test server.
    explicit Hl7TestPeer(QTcpSocket* accepted) : m_socket(accepted) { }

    bool connectTo(quint16 port, const QHostAddress& from = QHostAddress::LocalHost);
    void sendRaw(const QByteArray& bytes);
    // Carriage returns end the segments of the text.
    void send(const QByteArray& message);
    // The next message, none at the deadline or when the connection ends first.
    std::optional<QByteArray> next(int timeoutMs = 10000);
    // The messages that already came and were not taken yet, without waiting for more.
    QList<QByteArray> arrived();
    // Whether the connection is open: it came, and neither side ended it yet.
    bool isOpen() const { return m_socket->state() == QAbstractSocket::ConnectedState; }
    // Whether the system closed the connection before the deadline.
    bool waitClosed(int timeoutMs = 10000);
    // Ends the connection with a reset, as a peer does that closes with unread data or lingers
    // for no time.
    void reset();

    static QByteArray framed(const QByteArray& message);

private:
    std::unique_ptr<QTcpSocket> m_socket = std::make_unique<QTcpSocket>();
    Hl7FrameReader m_reader{QByteArray("\x0B", 1), QByteArray("\x1C\x0D", 2), 16 * 1024 * 1024};
    QList<QByteArray> m_received;
};

// Field `index` (1-based, after the segment name) of the first segment with that name; MSH counts
// its field separator as MSH-1.
QByteArray fieldOf(const QByteArray& message, const QByteArray& segment, int index);
// The message with one field of its first such segment replaced.
QByteArray withField(const QByteArray& message, const QByteArray& segment, int index, const QByteArray& value);
