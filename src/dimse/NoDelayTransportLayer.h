#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dcmlayer.h"

#include <functional>

namespace Dicom {

// Called on the thread that made a connection, right after DCMTK made it and before anything was
// read from it or written to it (for an acceptor: right after accept(), before the TLS handshake
// and the association request). It must not throw.
using ConnectionHook = std::function<void(DcmNativeSocketType)>;

// DCMTK's plain transport layer, with Nagle's algorithm turned off on every connection it makes
// and the hook, if any, called for each; its connections read ahead and send each data PDU in one write.
// An acceptor's connections wait for their request no longer than their read time-out.
class NoDelayTransportLayer : public DcmTransportLayer {
public:
    explicit NoDelayTransportLayer(ConnectionHook hook = {}, bool acceptor = false)
        : m_hook(std::move(hook)), m_acceptor(acceptor)
    {
    }

    DcmTransportConnection* createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override;

    // What every layer of ours does with a connection its base layer has just made (none when
    // that failed); returns the connection.
    static DcmTransportConnection* prepare(DcmTransportConnection* connection, DcmNativeSocketType openSocket,
                                           const ConnectionHook& hook);

private:
    ConnectionHook m_hook;
    bool m_acceptor;
};

}
