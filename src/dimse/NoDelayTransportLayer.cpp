#include "dimse/NoDelayTransportLayer.h"

#include "dimse/BufferedTcpConnection.h"
#include "dimse/transport/RequestBuffer.h"
#include "dimse/SocketHandOver.h"
#include "dimse/SocketOptions.h"

namespace Dicom {

DcmTransportConnection* NoDelayTransportLayer::createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer)
{
    // DCMTK closes the socket itself should no connection be made.
    SocketHandOver::taken(openSocket);
    // This layer makes plain connections only, as its base does.
    if (useSecureLayer)
        return nullptr;
    return prepare(new BufferedTcpConnection(openSocket, m_acceptor, RequestBuffer::offered(openSocket)), openSocket,
                   m_hook);
}

DcmTransportConnection* NoDelayTransportLayer::prepare(DcmTransportConnection* connection,
                                                       DcmNativeSocketType openSocket, const ConnectionHook& hook)
{
    if (connection == nullptr)
        return nullptr;
    disableNagleAlgorithm(openSocket);
    // After the connection was made, so that the hook's socket options outlast those DCMTK sets
    // when it makes one.
    if (hook)
        hook(openSocket);
    return connection;
}

}
