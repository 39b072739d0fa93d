#include "dimse/BufferedTcpConnection.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

// The head of a data PDU whose one PDV item carries `valueLength` bytes.
QByteArray dataHead(quint32 valueLength)
{
    const quint32 itemLength = valueLength + 2;
    const quint32 pduLength = itemLength + 4;
    QByteArray head(int(Dicom::BufferedTcpConnection::headLength), '\0');
    head[0] = 0x04;
    for (int i = 0; i < 4; ++i) {
        head[2 + i] = char(pduLength >> (24 - 8 * i));
        head[6 + i] = char(itemLength >> (24 - 8 * i));
    }
    head[10] = 0x01;
    head[11] = 0x02;
    return head;
}

// A connection over one end of a socket pair, and what arrives at the other end.
class BufferedTcpConnectionTest : public testing::Test {
protected:
    void SetUp() override
    {
        int ends[2] = {-1, -1};
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        connection = std::make_unique<Dicom::BufferedTcpConnection>(ends[0]);
        peer = ends[1];
    }
    void TearDown() override { ::close(peer); }

    // What the peer can read without waiting.
    QByteArray arrived() const
    {
        QByteArray bytes;
        char buffer[4096];
        pollfd readable{peer, POLLIN, 0};
        while (poll(&readable, 1, 0) == 1 && (readable.revents & POLLIN)) {
            const ssize_t count = ::recv(peer, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (count <= 0)
                break;
            bytes.append(buffer, int(count));
        }
        return bytes;
    }

    ssize_t write(QByteArray bytes) { return connection->write(bytes.data(), size_t(bytes.size())); }

    std::unique_ptr<Dicom::BufferedTcpConnection> connection;
    int peer = -1;
};

}  // namespace

TEST_F(BufferedTcpConnectionTest, DataPduHeadLeavesWithItsValue)
{
    const QByteArray head = dataHead(5);
    ASSERT_EQ(write(head), head.size());
    EXPECT_TRUE(arrived().isEmpty());
    ASSERT_EQ(write("hello"), 5);
    EXPECT_EQ(arrived(), head + "hello");
}

TEST_F(BufferedTcpConnectionTest, AnythingButADataPduHeadIsSentAtOnce)
{
    QByteArray noValue = dataHead(0);
    QByteArray otherType = dataHead(5);
    otherType[0] = 0x05;
    QByteArray lengthsDisagree = dataHead(5);
    lengthsDisagree[5] = char(lengthsDisagree[5] + 1);
    const QByteArray cases[] = {noValue,           otherType,
                                lengthsDisagree,   dataHead(5).left(11),
                                dataHead(5) + "x", QByteArray("\x07\x00\x00\x00\x00\x04\x00\x00\x00\x00", 10)};
    for (const QByteArray& bytes : cases) {
        ASSERT_EQ(write(bytes), bytes.size()) << bytes.toHex().constData();
        EXPECT_EQ(arrived(), bytes) << bytes.toHex().constData();
    }
}

TEST_F(BufferedTcpConnectionTest, KeptHeadGoesOutBeforeAnythingElse)
{
    const QByteArray head = dataHead(5);
    // A write that is not the value: the head first, then the write.
    ASSERT_EQ(write(head), head.size());
    ASSERT_EQ(write("abc"), 3);
    EXPECT_EQ(arrived(), head + "abc");
    // A wait for data or a read.
    ASSERT_EQ(write(head), head.size());
    EXPECT_FALSE(connection->networkDataAvailable(0));
    EXPECT_EQ(arrived(), head);
    ASSERT_EQ(write(head), head.size());
    ASSERT_EQ(::send(peer, "z", 1, 0), 1);
    char byte = 0;
    ASSERT_EQ(connection->read(&byte, 1), 1);
    EXPECT_EQ(byte, 'z');
    EXPECT_EQ(arrived(), head);
    // Closing the connection.
    ASSERT_EQ(write(head), head.size());
    connection->close();
    EXPECT_EQ(arrived(), head);
}

TEST_F(BufferedTcpConnectionTest, BytesReadAheadCountAsAvailableAndComeInOrder)
{
    EXPECT_FALSE(connection->isTransparentConnection());
    EXPECT_FALSE(connection->networkDataAvailable(0));
    // An A-RELEASE-RQ: its head, then its body.
    const QByteArray head("\x05\x00\x00\x00\x00\x04", 6);
    const QByteArray release = head + "body";
    ASSERT_EQ(::send(peer, release.constData(), 10, 0), 10);
    char bytes[8] = {};
    ASSERT_EQ(connection->read(bytes, 6), 6);
    EXPECT_EQ(QByteArray(bytes, 6), head);
    // The kernel holds nothing more; the rest waits in the connection.
    EXPECT_TRUE(connection->networkDataAvailable(0));
    ASSERT_EQ(connection->read(bytes, 8), 4);
    EXPECT_EQ(QByteArray(bytes, 4), QByteArray("body"));
    EXPECT_FALSE(connection->networkDataAvailable(0));

    ASSERT_EQ(::send(peer, head.constData(), 6, 0), 6);
    EXPECT_TRUE(connection->networkDataAvailable(0));
    ASSERT_EQ(connection->read(bytes, 6), 6);
    EXPECT_EQ(QByteArray(bytes, 6), head);
}
