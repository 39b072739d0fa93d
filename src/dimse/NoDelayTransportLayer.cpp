#include "dimse/NoDelayTransportLayer.h"

#include "dimse/TcpNoDelay.h"

namespace Dicom {

DcmTransportConnection* NoDelayTransportLayer::createConnection(DcmNativeSocketType openSocket,
                                                                OFBool useSecureLayer)
{
    disableNagleAlgorithm(openSocket);
    return DcmTransportLayer::createConnection(openSocket, useSecureLayer);
}

}
