#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dcmtrans.h"

#include <QString>

#include <cstddef>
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
    // Whether the association's reading has ended or will end with what waits to be read: its peer
    // closed (whatever it sent before, an A-ABORT or a TLS close_notify), a stop shut the socket's
    // reading, or what waits on a plain connection (read ahead, or in the socket, up to
    // queuedBytesLooked) holds an A-RELEASE-RQ or an A-ABORT.
    static bool readingEnded(T_ASC_Association* association);
    static constexpr std::size_t queuedBytesLooked = 65536;
};

}
