#include "dimse/RequestArrival.h"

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

// What the receiving end of a connected pair makes of the bytes sent, peeked only: the same bytes
// tell the same again.
Dicom::RequestArrival arrivalOf(const QByteArray& sent)
{
    int ends[2] = {-1, -1};
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
    if (!sent.isEmpty())
        ::send(ends[1], sent.constData(), std::size_t(sent.size()), 0);
    const Dicom::RequestArrival arrival = Dicom::RequestArrival::of(ends[0]);
    EXPECT_EQ(Dicom::RequestArrival::of(ends[0]).received, arrival.received);
    ::close(ends[0]);
    ::close(ends[1]);
    return arrival;
}

// A connection's first message is whole once as many bytes came as its head announces; a part of
// one (ten bytes of an association request, half a ClientHello) is not, however long; anything else
// is for the reader to refuse; nothing yet is no part. A head announcing a length no such message
// has is refused at once, without the rest.
TEST(RequestArrivalTest, FirstMessageIsWholeOnceAllItsHeadAnnouncesHasCome)
{
    const QByteArray request = message('\x01', 300);
    const QByteArray clientHello = message('\x16', 512);
    const struct {
        const char* what;
        QByteArray sent;
        std::size_t received;
        bool whole;
        bool refused = false;
    } cases[] = {
        {"nothing", {}, 0, false},
        {"an association request", request, 306, true},
        {"its first ten bytes", request.left(10), 10, false},
        {"its first three bytes, the length not yet come", request.left(3), 3, false},
        {"a ClientHello", clientHello, 517, true},
        {"half a ClientHello", clientHello.left(258), 258, false},
        {"bytes of another kind", QByteArray("GET / HTTP/1.1\r\n"), 0, true},
        {"a request announcing more than a socket holds back, 40 KiB of it", message('\x01', 1 << 20).left(40 * 1024),
         40 * 1024, true},
        {"the head of an association request announcing 4 GB, 100 bytes of it",
         message('\x01', 94).replace(2, 4, "\xff\xff\xff\xf0"), 100, true, true},
        {"the head of one announcing more than the toolkit reads",
         message('\x01', 0).replace(2, 4, QByteArray("\x01\x00\x00\x01", 4)), 6, true, true},
        {"the head of one announcing no bytes", message('\x01', 0), 6, true, true},
        {"one shorter than its fixed fields", message('\x01', 10), 16, true, true},
        {"the head of a TLS record announcing no bytes", message('\x16', 0), 5, true, true},
        {"the head of one announcing more than a record holds", message('\x16', 0).replace(3, 2, "\x48\x01"), 5, true,
         true},
    };
    for (const auto& c : cases) {
        const Dicom::RequestArrival arrival = arrivalOf(c.sent);
        EXPECT_EQ(arrival.received, c.received) << c.what;
        EXPECT_EQ(arrival.whole, c.whole) << c.what;
        EXPECT_EQ(arrival.refused, c.refused) << c.what;
    }
}

}  // namespace
