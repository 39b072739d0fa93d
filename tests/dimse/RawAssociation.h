#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTcpSocket>

#include <memory>

class TestCertificates;

// A peer written byte by byte, for what DCMTK's requestor cannot do: call from a chosen loopback
// address, or announce values no DCMTK peer would send.

// A connection to the loopback port from the address given.
std::unique_ptr<QTcpSocket> connectTo(quint16 port, const QHostAddress& from = QHostAddress::LocalHost);

// An A-ASSOCIATE-RQ from MODALITY to the called AE title (the test server's by default) with the
// maximum PDU length given, proposing the abstract syntax (verification by default) in implicit VR
// little endian as context 1.
QByteArray rawAssociationRequest(quint32 maximumPduLength, const char* calledTitle = "PACS_TEST",
                                 const char* abstractSyntax = "1.2.840.10008.1.1");

// An A-RELEASE-RQ.
QByteArray rawReleaseRequest();

// The next PDU the server sent, whole; empty when none came whole within the time given.
QByteArray readPdu(QTcpSocket& socket, int timeoutMs);

// How the server ended the connection, read past Qt's buffer (which must be empty) once the
// bytes before the end are read and dropped: 0 for an orderly close (a FIN), ECONNRESET for a
// reset, ETIMEDOUT when the connection was still open after the time given.
int connectionEnd(QTcpSocket& socket, int timeoutMs);

// An echo from 127.0.0.1 written byte by byte: an association of verification, its request sent at
// once after the connect (as echoscu sends its own), a C-ECHO and the release. Timed from the
// moment the server accepted the connection, as the system's socket table tells (until then the
// connection waits in the port's queue, behind a flood's connects), to the C-ECHO's response.
struct TimedEcho {
    bool answered = false;
    // From the accept to the response; -1 when the echo was not answered.
    qint64 fromAcceptMs = -1;
    // From the connect to the response.
    qint64 totalMs = -1;
    // How an echo not answered ended.
    QString failure;
};
TimedEcho timedEcho(quint16 port, int timeoutMs);

// An association of verification from the address given that then says nothing, over TLS with the
// client's key and certificate when `tls` is given; empty when the server did not accept it (a
// rejected peer closes, as peers do).
std::unique_ptr<QTcpSocket> openSilentAssociation(const QString& from, quint16 port,
                                                  const TestCertificates* tls = nullptr);

// As openSilentAssociation, from a slow peer: its request (over TLS, its handshake first) begins
// `delayMs` after its connect.
std::unique_ptr<QTcpSocket> openLateAssociation(const QString& from, quint16 port, unsigned long delayMs,
                                                const TestCertificates* tls = nullptr);
