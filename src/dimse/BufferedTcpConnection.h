#pragma once

#include "dimse/MessageGuard.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dcmtrans.h"

#include <cstddef>
#include <memory>
#include <string>

namespace Dicom {

// DCMTK's plain TCP connection, with fewer trips through the kernel's TCP stack per PDU.
// Reading: DCMTK's upper layer reads each PDU's 6-byte header, then its body; one read takes in
// whatever the kernel holds (up to readAheadSize) and serves both from memory.
// Writing: the upper layer writes a P-DATA-TF PDU in two: its 12-byte head (PDU header and the
// header of its one PDV item), then, at once, the item's value, each a segment of its own. The head
// is kept back and leaves with the value. Nothing else is ever held, and a kept head goes out
// before anything else is done with the connection, so no peer waits on it.
// Guarding: every byte handed to DCMTK and every byte it sends passes its MessageGuard; a read
// whose bytes pass a bound fails.
class BufferedTcpConnection : public DcmTCPConnection {
public:
    // An accepted connection waits for its first bytes (the association request) no longer than its
    // socket's read time-out, which the acceptor sets for each: DCMTK itself would wait as long as it
    // lets any request wait. Bytes taken off the socket before are read first.
    explicit BufferedTcpConnection(DcmNativeSocketType openSocket, bool accepted = false,
                                   const std::string& taken = {});
    ~BufferedTcpConnection() override;

    ssize_t read(void* buf, size_t nbyte) override;
    ssize_t write(void* buf, size_t nbyte) override;
    void close() override;
    void closeTransportConnection() override;
    OFBool networkDataAvailable(int timeout) override;
    const MessageGuard& guard() const { return m_guard; }
    // The bytes read ahead that DCMTK has not read yet.
    std::string readAhead() const;
    // Bytes read ahead are invisible to a select() on the socket.
    OFBool isTransparentConnection() override { return OFFalse; }

    // The bytes of a data PDU's head: PDU type, reserved, PDU length, PDV item length, presentation
    // context ID, message control header.
    static constexpr size_t headLength = 12;
    static constexpr size_t readAheadSize = 65536;

private:
    // The length of the value that follows a data PDU's head; 0 for anything else.
    static size_t valueLengthAfterHead(const unsigned char* bytes, size_t length);
    // Sends the kept head, if any; false when the connection failed.
    bool sendKeptHead();
    // Writes all the parts, resuming after short writes; false when the connection failed.
    bool writeAll(const void* first, size_t firstLength, const void* second, size_t secondLength);

    // Serves a read from the bytes read ahead.
    ssize_t takeReadAhead(void* buf, size_t nbyte);
    int firstWaitSeconds(int timeout);

    MessageGuard m_guard;
    std::unique_ptr<char[]> m_readAhead;
    size_t m_readAheadStart = 0;
    size_t m_readAheadEnd = 0;
    unsigned char m_head[headLength] = {};
    bool m_headKept = false;
    const bool m_accepted;
    bool m_anythingRead = false;
    size_t m_valueLength = 0;
};

}
