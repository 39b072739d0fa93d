#include "dimse/transport/RequestArrival.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The head of an association request (PDU type 1) or of a TLS handshake record (type 22) that
// announces `length` bytes after it, and that many bytes.
QByteArray message(char type, int length)
{
    QByteArray bytes;
    if (type == '\x01') {
        bytes = QByteArray("\x01\x00", 2);
        for (int shift : {24, 16, 8, 0})
            bytes.append(char((length >> shift) & 0xff));
    } else {
        bytes = QByteArray("\x16\x03\x01", 3);
        bytes.append(char((length >> 8) & 0xff)).append(char(length & 0xff));
    }
    return bytes + QByteArray(length, 'x');
}

using Expected = Dicom::RequestArrival::Expected;

// What the receiving end of a connected pair makes of the bytes sent after those taken off it
// already, peeked only: the same bytes tell the same again.
Dicom::RequestArrival arrivalOf(const QByteArray& sent, Expected expected, const QByteArray& taken = {})
{
    int ends[2] = {-1, -1};
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
    if (!sent.isEmpty())
        ::send(ends[1], sent.constData(), std::size_t(sent.size()), 0);
    const std::string takenBytes = taken.toStdString();
    const Dicom::RequestArrival arrival = Dicom::RequestArrival::of(ends[0], expected, takenBytes);
    EXPECT_EQ(Dicom::RequestArrival::of(ends[0], expected, takenBytes).received, arrival.received);
    ::close(ends[0]);
    ::close(ends[1]);
    return arrival;
}

// A connection's first message is whole once as many bytes came as its head announces; a part of
// one (ten bytes of an association request, half a ClientHello, 40 KiB of a request announcing a
// megabyte) is not, however long; a first byte that begins no message of the port's kind (bytes of
// another kind, a ClientHello on a plain port, a request on a TLS port) is foreign; nothing yet is
// no part. A head announcing a length no such message has is refused at once, without the rest.
TEST(RequestArrivalTest, FirstMessageIsWholeOnceAllItsHeadAnnouncesHasCome)
{
    const QByteArray request = message('\x01', 300);
    const QByteArray clientHello = message('\x16', 512);
    const Expected plain = Expected::AssociationRequest;
    const Expected tls = Expected::TlsRecord;
    const struct {
        const char* what;
        QByteArray sent;
        Expected expected;
        std::size_t received;
        bool whole;
        bool refused = false;
        bool foreign = false;
    } cases[] = {
        {"nothing", {}, plain, 0, false},
        {"an association request", request, plain, 306, true},
        {"its first ten bytes", request.left(10), plain, 10, false},
        {"its first three bytes, the length not yet come", request.left(3), plain, 3, false},
        {"a ClientHello", clientHello, tls, 517, true},
        {"half a ClientHello", clientHello.left(258), tls, 258, false},
        {"bytes of another kind", QByteArray("GET / HTTP/1.1\r\n"), plain, 6, true, false, true},
        {"a ClientHello on a plain port", clientHello, plain, 6, true, false, true},
        {"an association request on a TLS port", request, tls, 6, true, false, true},
        {"one byte of another kind", QByteArray("\x05", 1), plain, 1, true, false, true},
        {"a request announcing more than a socket holds back, 40 KiB of it", message('\x01', 1 << 20).left(40 * 1024),
         plain, 40 * 1024, false},
        {"the head of an association request announcing 4 GB, 100 bytes of it",
         message('\x01', 94).replace(2, 4, "\xff\xff\xff\xf0"), plain, 100, true, true},
        {"the head of one announcing more than the toolkit reads",
         message('\x01', 0).replace(2, 4, QByteArray("\x01\x00\x00\x01", 4)), plain, 6, true, true},
        {"the head of one announcing no bytes", message('\x01', 0), plain, 6, true, true},
        {"one shorter than its fixed fields", message('\x01', 10), plain, 16, true, true},
        {"the head of a TLS record announcing no bytes", message('\x16', 0), tls, 5, true, true},
        {"the head of one announcing more than a record holds", message('\x16', 0).replace(3, 2, "\x48\x01"), tls, 5,
         true, true},
    };
    for (const auto& c : cases) {
        const Dicom::RequestArrival arrival = arrivalOf(c.sent, c.expected);
        EXPECT_EQ(arrival.received, c.received) << c.what;
        EXPECT_EQ(arrival.whole, c.whole) << c.what;
        EXPECT_EQ(arrival.refused, c.refused) << c.what;
        EXPECT_EQ(arrival.foreign, c.foreign) << c.what;
    }
}

// Of a request whose first bytes were taken off the socket, the head is read from those, and the
// bytes come are those taken and those the socket holds: whole once they are all it announces.
TEST(RequestArrivalTest, BytesTakenOffTheSocketCountAsComeBeforeThoseItHolds)
{
    const QByteArray request = message('\x01', 100 * 1024);
    const struct {
        const char* what;
        int taken;
        int sent;
        std::size_t received;
        bool whole;
    } cases[] = {
        {"40 KiB taken, ten bytes more on the socket", 40 * 1024, 10, 40 * 1024 + 10, false},
        {"all but ten bytes taken, those on the socket", request.size() - 10, 10, std::size_t(request.size()), true},
        {"all of it taken", request.size(), 0, std::size_t(request.size()), true},
        {"three bytes taken, the length on the socket", 3, 10, 13, false},
    };
    for (const auto& c : cases) {
        const Dicom::RequestArrival arrival
            = arrivalOf(request.mid(c.taken, c.sent), Expected::AssociationRequest, request.left(c.taken));
        EXPECT_EQ(arrival.received, c.received) << c.what;
        EXPECT_EQ(arrival.whole, c.whole) << c.what;
        EXPECT_EQ(arrival.announced, std::size_t(request.size())) << c.what;
    }
}

}  // namespace
