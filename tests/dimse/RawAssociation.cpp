#include "RawAssociation.h"

#include "TestCertificates.h"

#include "dcmtk/dcmdata/dcuid.h"

#include <QSslSocket>
#include <QThread>

#include <gtest/gtest.h>

namespace {

QByteArray rawPduBigEndian(quint32 value, int bytes)
{
    QByteArray out;
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xff));
    return out;
}

QByteArray rawPduItem(char type, const QByteArray& content)
{
    return QByteArray(1, type) + QByteArray(1, '\0') + rawPduBigEndian(quint32(content.size()), 2) + content;
}

QByteArray rawPduTitle(const char* title)
{
    return QByteArray(title).leftJustified(16, ' ');
}

// The server asks for the client's certificate; the test does not check the server's.
bool encrypt(QSslSocket& socket, const TestCertificates& certificates)
{
    socket.setPrivateKey(certificates.clientKey());
    socket.setLocalCertificate(certificates.clientCertificate());
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.startClientEncryption();
    const bool encrypted = socket.waitForEncrypted(5000);
    EXPECT_TRUE(encrypted) << socket.errorString().toStdString();
    return encrypted;
}

}

std::unique_ptr<QTcpSocket> connectTo(quint16 port, const QHostAddress& from)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->bind(from);
    socket->connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(socket->waitForConnected(5000)) << socket->errorString().toStdString();
    return socket;
}

QByteArray rawAssociationRequest(quint32 maximumPduLength, const char* calledTitle)
{
    const QByteArray presentationContext = QByteArray("\x01\x00\x00\x00", 4)
        + rawPduItem('\x30', UID_VerificationSOPClass) + rawPduItem('\x40', UID_LittleEndianImplicitTransferSyntax);
    const QByteArray userInformation = rawPduItem('\x51', rawPduBigEndian(maximumPduLength, 4))
        + rawPduItem('\x52', "1.2.826.0.1.3680043.2.1125.99");
    const QByteArray body = rawPduBigEndian(1, 2) + QByteArray(2, '\0') + rawPduTitle(calledTitle)
        + rawPduTitle("MODALITY") + QByteArray(32, '\0') + rawPduItem('\x10', "1.2.840.10008.3.1.1.1")
        + rawPduItem('\x20', presentationContext) + rawPduItem('\x50', userInformation);
    return QByteArray("\x01\x00", 2) + rawPduBigEndian(quint32(body.size()), 4) + body;
}

std::unique_ptr<QTcpSocket> openSilentAssociation(const QString& from, quint16 port, const TestCertificates* tls)
{
    return openLateAssociation(from, port, 0, tls);
}

std::unique_ptr<QTcpSocket> openLateAssociation(const QString& from, quint16 port, unsigned long delayMs,
                                                const TestCertificates* tls)
{
    auto socket = std::make_unique<QSslSocket>();
    socket->bind(QHostAddress(from));
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(5000))
        return nullptr;
    QThread::msleep(delayMs);
    if (tls != nullptr && !encrypt(*socket, *tls))
        return nullptr;
    if (socket->write(rawAssociationRequest(16384)) < 0)
        return nullptr;
    // The A-ASSOCIATE-AC (PDU type 2) or -RJ (3) follows the request at once.
    if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(10000))
        return nullptr;
    return socket->peek(1) == QByteArray(1, '\x02') ? std::move(socket) : nullptr;
}
