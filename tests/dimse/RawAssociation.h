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

// An A-ASSOCIATE-RQ for verification from MODALITY to the called AE title (the test server's by
// default) with the maximum PDU length given.
QByteArray rawAssociationRequest(quint32 maximumPduLength, const char* calledTitle = "PACS_TEST");

// An association of verification from the address given that then says nothing, over TLS with the
// client's key and certificate when `tls` is given; empty when the server did not accept it (a
// rejected peer closes, as peers do).
std::unique_ptr<QTcpSocket> openSilentAssociation(const QString& from, quint16 port,
                                                  const TestCertificates* tls = nullptr);

// As openSilentAssociation, from a slow peer: its request (over TLS, its handshake first) begins
// `delayMs` after its connect.
std::unique_ptr<QTcpSocket> openLateAssociation(const QString& from, quint16 port, unsigned long delayMs,
                                                const TestCertificates* tls = nullptr);
