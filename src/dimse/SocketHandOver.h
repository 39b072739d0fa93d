#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dcmtrans.h"

#include <functional>
#include <mutex>

namespace Dicom {

// Hands a connection the server accepted itself to DCMTK, which then reads its association request
// as if it had accepted it. DCMTK takes such a connection from one process-wide setting
// (dcmExternalSocketHandle), read at the start of every receive of an association on any acceptor
// network of the process, and while it is set a new acceptor network does not listen. So one
// hand-over runs at a time: from setting it until DCMTK takes the socket (the transport layer makes
// the connection, before the TLS handshake and the request are read), or until the receive fails
// before that. The request itself is read beside other hand-overs.
class SocketHandOver {
public:
    // Runs `receive` (an association receive on an acceptor network) with `socket` handed over.
    // A socket DCMTK did not take (it failed before) is closed here; one it took is its own.
    static OFCondition receive(DcmNativeSocketType socket, const std::function<OFCondition()>& receive);
    // Called by our transport layers as they make a connection of `socket`: ends the hand-over of
    // this thread, if it is that socket's.
    static void taken(DcmNativeSocketType socket);
    // Keeps hand-overs from running while held: for making an acceptor network that listens, and
    // for acceptors that let DCMTK accept on their own listening socket.
    static std::unique_lock<std::mutex> holdOff();
};

}
