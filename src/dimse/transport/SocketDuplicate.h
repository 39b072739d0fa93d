#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dcmtrans.h"

namespace Dicom {

// A duplicate of a connection's socket, through which another thread can end the connection's
// waiting reads. Open until dropped, it can never reach a descriptor the system has handed out
// again after the connection's own was closed. Move-only.
class SocketDuplicate {
public:
    explicit SocketDuplicate(DcmNativeSocketType socket);
    ~SocketDuplicate();
    SocketDuplicate(SocketDuplicate&& other) noexcept;
    SocketDuplicate& operator=(SocketDuplicate&& other) noexcept;
    SocketDuplicate(const SocketDuplicate&) = delete;
    SocketDuplicate& operator=(const SocketDuplicate&) = delete;

    // False when the socket could not be duplicated.
    bool valid() const { return m_socket >= 0; }
    // Stands for the duplicate while it is open; -1 when it is not valid.
    int descriptor() const { return m_socket; }
    void stopReading() const;
    // Reading and writing: a write waiting for the peer to take its bytes fails at once.
    void shutDown() const;
    // Only reading: a waiting read sees the end of the connection at once, while the writes DCMTK
    // still makes as it ends the association (release, abort) go out rather than fail with a
    // broken pipe.
    static void stopReading(DcmNativeSocketType socket);
    // What tells the socket open on the descriptor from any other (its inode), unique while it is
    // open; 0 when the system does not tell.
    static unsigned long identity(DcmNativeSocketType socket);

private:
    int m_socket;
};

}
