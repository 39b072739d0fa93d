#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dcmtrans.h"

#include <QString>

#include <string>

namespace Dicom {

// What a connection's socket tells of its peer.
class PeerSocket {
public:
    // The association's socket; -1 without one.
    static DcmNativeSocketType of(T_ASC_Association* association);
    // "address:port"; "an unknown peer" for a socket without a peer.
    static QString name(DcmNativeSocketType socket);
    // The address alone; empty for a socket without a peer.
    static std::string host(DcmNativeSocketType socket);
    // Whether the socket's reading has ended: the peer closed, or a stop shut it down.
    static bool readingEnded(DcmNativeSocketType socket);
};

}
