/*
 * Checks that the transport layer turns TCP_NODELAY on for a socket it is given, by asking the
 * kernel for the option before and after the connection is created on a real loopback socket.
 */
#include "dimse/NoDelayTransportLayer.h"

#include "dcmtk/dcmnet/dcmtrans.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

int noDelayTestNoDelayOption(int socket)
{
    // Stays 0 if the option cannot be read, so a failed call counts as Nagle still on.
    int value = 0;
    socklen_t length = sizeof(value);
    getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &value, &length);
    return value;
}

}

TEST(NoDelayTransportLayer, TurnsNagleOffOnEveryConnectionItMakes)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    ASSERT_TRUE(client.waitForConnected(5000));
    ASSERT_TRUE(listener.waitForNewConnection(5000));
    QTcpSocket* accepted = listener.nextPendingConnection();
    // Qt's socket closes its own descriptor, and the connection closes the one it is given, so
    // each needs one. Both refer to the same kernel socket, and share its options.
    const int socket = dup(static_cast<int>(accepted->socketDescriptor()));
    ASSERT_GE(socket, 0);
    // Shows that the option starts off, so that the 1 read below can only come from the layer.
    ASSERT_EQ(noDelayTestNoDelayOption(socket), 0);

    Dicom::NoDelayTransportLayer layer;
    // The connection owns the socket from here on and closes it.
    const std::unique_ptr<DcmTransportConnection> connection(layer.createConnection(socket, OFFalse));
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(noDelayTestNoDelayOption(socket), 1);
}
