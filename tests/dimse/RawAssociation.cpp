/*
 * Builds DICOM upper layer messages as raw bytes and sends them over blocking loopback sockets, so
 * that a test decides each field and the moment it is sent. Small helpers write fixed-width
 * integers, items and command elements, and the request builders nest these from the inside out,
 * since each length counts bytes already made. Whoever opens an association sends the request,
 * then looks at the first byte of the answer to tell an acceptance from anything else. The timed
 * echo also asks the kernel's socket table when the server took the connection. Waits are bounded
 * by timeouts, and failures come back as empty, null or negative results.
 */
#include "RawAssociation.h"

#include "TestCertificates.h"

#include "dcmtk/dcmdata/dcuid.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSslSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Starts at the highest of the `bytes` bytes and shifts down to 0: 0x0104 in 2 bytes gives 01 04.
// Bits above that width are dropped, and `bytes` may be 4 at most, the width of the value.
QByteArray rawPduBigEndian(quint32 value, int bytes)
{
    QByteArray out;
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xff));
    return out;
}

// The length counts the content alone, not the four bytes before it, and has 16 bits, so the
// content must stay below 64 KiB.
QByteArray rawPduItem(char type, const QByteArray& content)
{
    return QByteArray(1, type) + QByteArray(1, '\0') + rawPduBigEndian(quint32(content.size()), 2) + content;
}

// Titles fill a fixed field of 16 bytes. A longer one is not cut and would shift all the fields
// after it.
QByteArray rawPduTitle(const char* title)
{
    return QByteArray(title).leftJustified(16, ' ');
}

QByteArray littleEndian(quint32 value, int bytes)
{
    QByteArray out;
    for (int byte = 0; byte < bytes; ++byte)
        out.append(char((value >> (8 * byte)) & 0xff));
    return out;
}

// Folds from the last byte, the most significant, to the first. The cast to quint8 keeps bytes
// from 0x80 up from being sign-extended into the bits above. The caller makes sure that `at +
// size` lies within the bytes.
quint32 littleEndianAt(const QByteArray& bytes, int at, int size)
{
    quint32 value = 0;
    for (int byte = size - 1; byte >= 0; --byte)
        value = value << 8 | quint8(bytes[at + byte]);
    return value;
}

// An element of a DIMSE command (group 0000, implicit VR little endian).
QByteArray commandElement(quint16 element, const QByteArray& value)
{
    return littleEndian(0, 2) + littleEndian(element, 2) + littleEndian(quint32(value.size()), 4) + value;
}

// A P-DATA-TF with a C-ECHO-RQ, in one PDV of the request's presentation context (1).
QByteArray echoRequestPdu()
{
    // The class's UID of 17 characters padded to an even length with its NUL.
    const QByteArray elements = commandElement(0x0002, QByteArray(UID_VerificationSOPClass, 18))
        + commandElement(0x0100, littleEndian(0x0030, 2)) + commandElement(0x0110, littleEndian(1, 2))
        + commandElement(0x0800, littleEndian(0x0101, 2));
    // The group length counts what follows its own element: 26 + 10 + 10 + 10 = 56 bytes here,
    // which makes a command of 68.
    const QByteArray command = commandElement(0x0000, littleEndian(quint32(elements.size()), 4)) + elements;
    // The context, then the control header: a command, its last fragment.
    const QByteArray pdv = rawPduBigEndian(quint32(command.size() + 2), 4) + QByteArray("\x01\x03", 2) + command;
    // The PDV's length is 70 (its context, its control header and the 68 bytes of command), and
    // the PDU's is 74, as it counts the PDV's own length field too.
    return QByteArray("\x04\x00", 2) + rawPduBigEndian(quint32(pdv.size()), 4) + pdv;
}

// The status a P-DATA-TF of one command PDV gives; -1 when it gives none.
int commandStatus(const QByteArray& pdu)
{
    // The PDU's head, the PDV's length, its context and its control header.
    constexpr int commandStart = 6 + 4 + 2;
    for (int at = commandStart; at + 8 <= pdu.size();) {
        const quint32 length = littleEndianAt(pdu, at + 4, 4);
        // The tag is read as one number, so the element (0900) lands in the upper half and the
        // group (0000) in the lower.
        if (littleEndianAt(pdu, at, 4) == 0x09000000 && length == 2 && at + 10 <= pdu.size())
            return int(littleEndianAt(pdu, at + 8, 2));
        at += 8 + int(length);
    }
    return -1;
}

// The inode of the server's end of a connection from 127.0.0.1 to the loopback port: 0 while it
// waits in the listening socket's queue (no process holds it yet), -1 when the system has no such
// connection.
long serverEndInode(quint16 serverPort, quint16 clientPort)
{
    const int netlink = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (netlink < 0)
        return -1;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    // The ports and addresses are seen from the server's end, so the server's port is the source
    // and the client's the destination. Swapped, they would name the client's own socket.
    message.request.id.idiag_sport = htons(serverPort);
    message.request.id.idiag_dport = htons(clientPort);
    message.request.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
    message.request.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // Stays -1 when sending or receiving fails, or when the answer is an error or another socket.
    long inode = -1;
    alignas(nlmsghdr) char answer[1024];
    if (::send(netlink, &message, sizeof message, 0) == ssize_t(sizeof message)) {
        const int size = int(::recv(netlink, answer, sizeof answer, 0));
        const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
        // Without the connection the system answers with the listening socket, whose peer port is 0.
        if (size > 0 && NLMSG_OK(header, size) && header->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            if (found->id.idiag_dport == htons(clientPort))
                inode = long(found->idiag_inode);
        }
    }
    ::close(netlink);
    return inode;
}

// The server asks for the client's certificate; the test does not check the server's.
bool encrypt(QSslSocket& socket, const TestCertificates& certificates)
{
    // The key and certificate must be set before the handshake starts, which is when they are
    // presented.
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
    // Binding before connecting fixes the address the server sees as its peer; the system picks
    // the port.
    socket->bind(from);
    socket->connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(socket->waitForConnected(5000)) << socket->errorString().toStdString();
    return socket;
}

QByteArray rawAssociationRequest(quint32 maximumPduLength, const char* calledTitle, const char* abstractSyntax)
{
    const QByteArray presentationContext = QByteArray("\x01\x00\x00\x00", 4) + rawPduItem('\x30', abstractSyntax)
        + rawPduItem('\x40', UID_LittleEndianImplicitTransferSyntax);
    const QByteArray userInformation = rawPduItem('\x51', rawPduBigEndian(maximumPduLength, 4))
        + rawPduItem('\x52', "1.2.826.0.1.3680043.2.1125.99");
    // The fixed fields take 68 bytes: the version, two reserved bytes, two titles of 16 and 32
    // reserved bytes. The variable items follow.
    const QByteArray body = rawPduBigEndian(1, 2) + QByteArray(2, '\0') + rawPduTitle(calledTitle)
        + rawPduTitle("MODALITY") + QByteArray(32, '\0') + rawPduItem('\x10', "1.2.840.10008.3.1.1.1")
        + rawPduItem('\x20', presentationContext) + rawPduItem('\x50', userInformation);
    return QByteArray("\x01\x00", 2) + rawPduBigEndian(quint32(body.size()), 4) + body;
}

QByteArray rawReleaseRequest()
{
    // The size is given explicitly because the literal holds NULs, at the first of which a plain
    // conversion would stop.
    return QByteArray("\x05\x00\x00\x00\x00\x04\x00\x00\x00\x00", 10);
}

// Reads in two steps with one loop: `size` is first the head's 6 bytes, then grows by the length
// the head gives, so a head ending in 00 00 00 04 makes it 10. It never takes more than this PDU,
// and a following one stays in the socket. On a timeout the bytes already taken are lost, so the
// stream no longer starts at a PDU's head.
QByteArray readPdu(QTcpSocket& socket, int timeoutMs)
{
    constexpr qint64 headSize = 6;
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray pdu;
    qint64 size = headSize;
    while (pdu.size() < size) {
        // Bytes already buffered are looked for first, because the wait returns only for newly
        // arrived ones.
        if (socket.bytesAvailable() == 0
            && !socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            return {};
        pdu += socket.read(size - pdu.size());
        // The head's last four bytes give the length of the rest.
        if (size == headSize && pdu.size() == headSize)
            size += qint64(quint8(pdu[2])) << 24 | qint64(quint8(pdu[3])) << 16 | qint64(quint8(pdu[4])) << 8
                | qint64(quint8(pdu[5]));
    }
    return pdu;
}

int connectionEnd(QTcpSocket& socket, int timeoutMs)
{
    const int descriptor = int(socket.socketDescriptor());
    const QDeadlineTimer deadline(timeoutMs);
    char bytes[4096];
    for (;;) {
        pollfd watched{descriptor, POLLIN, 0};
        // With no time left this still polls once without waiting, so an end that has already come
        // is reported rather than a timeout.
        const int ready = ::poll(&watched, 1, int(std::max<qint64>(0, deadline.remainingTime())));
        if (ready == 0)
            return ETIMEDOUT;
        // A failed poll is passed on as -1 with its errno, so both calls share the checks below.
        // MSG_DONTWAIT keeps a needless wake-up from blocking beyond the deadline.
        const ssize_t read = ready < 0 ? -1 : ::recv(descriptor, bytes, sizeof bytes, MSG_DONTWAIT);
        if (read == 0)
            return 0;
        if (read < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return errno;
    }
}

TimedEcho timedEcho(quint16 port, int timeoutMs)
{
    TimedEcho echo;
    const QDeadlineTimer deadline(timeoutMs);
    // All steps share one deadline. The floor of 1 ms gives a step begun too late a brief last
    // look.
    const auto left = [&deadline] { return int(std::max<qint64>(1, deadline.remainingTime())); };
    QElapsedTimer clock;
    clock.start();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(left())) {
        echo.failure = QStringLiteral("not connected: ") + socket.errorString();
        return echo;
    }
    socket.write(rawAssociationRequest(16384));
    // Looked at every 20 ms until the server answers: an accept unseen by then came within the
    // last look.
    std::optional<qint64> acceptedAt;
    while (socket.bytesAvailable() == 0 && socket.state() == QAbstractSocket::ConnectedState
           && !deadline.hasExpired()) {
        // Only a positive inode means accepted: 0 is still queued, and -1 is not found.
        if (!acceptedAt && serverEndInode(port, socket.localPort()) > 0)
            acceptedAt = clock.elapsed();
        // Once the accept is seen there is nothing left to sample, so the wait may last until the
        // answer or the deadline.
        socket.waitForReadyRead(acceptedAt ? left() : 20);
    }
    const QByteArray answer = readPdu(socket, left());
    if (answer.left(1) != QByteArray(1, '\x02')) {
        echo.failure = answer.isEmpty() ? QStringLiteral("no answer to the association request after %1 ms: %2")
                                              .arg(clock.elapsed())
                                              .arg(socket.errorString())
                                        : QStringLiteral("answered with ") + QString::fromLatin1(answer.toHex());
        return echo;
    }
    if (!acceptedAt)
        acceptedAt = clock.elapsed();
    socket.write(echoRequestPdu());
    // An empty PDU, from a timeout or a close, also gives -1 here.
    const int status = commandStatus(readPdu(socket, left()));
    if (status != 0) {
        echo.failure = status < 0 ? QStringLiteral("no response to the C-ECHO")
                                  : QStringLiteral("the C-ECHO got status %1").arg(status);
        return echo;
    }
    echo.answered = true;
    echo.totalMs = clock.elapsed();
    // With the accept seen at 35 ms and the response at 50, this gives 15. Both times are taken
    // before the release, which therefore does not count.
    echo.fromAcceptMs = echo.totalMs - *acceptedAt;
    socket.write(rawReleaseRequest());
    // The answer to the release is awaited but not judged, as the echo has already succeeded.
    readPdu(socket, left());
    return echo;
}

std::unique_ptr<QTcpSocket> openSilentAssociation(const QString& from, quint16 port, const TestCertificates* tls)
{
    return openLateAssociation(from, port, 0, tls);
}

std::unique_ptr<QTcpSocket> openLateAssociation(const QString& from, quint16 port, unsigned long delayMs,
                                                const TestCertificates* tls)
{
    // A QSslSocket stays a plain TCP socket until encryption is started, so one type serves both
    // cases.
    auto socket = std::make_unique<QSslSocket>();
    socket->bind(QHostAddress(from));
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(5000))
        return nullptr;
    // The delay falls between the connect and the first byte sent, and blocks the calling thread.
    QThread::msleep(delayMs);
    if (tls != nullptr && !encrypt(*socket, *tls))
        return nullptr;
    if (socket->write(rawAssociationRequest(16384)) < 0)
        return nullptr;
    // The A-ASSOCIATE-AC (PDU type 2) or -RJ (3) follows the request at once.
    if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(10000))
        return nullptr;
    // Peeking leaves the acceptance in the socket's buffer, so a caller has to read that PDU
    // before it can use connectionEnd. On any other answer the socket is destroyed on return,
    // which closes the connection.
    return socket->peek(1) == QByteArray(1, '\x02') ? std::move(socket) : nullptr;
}
