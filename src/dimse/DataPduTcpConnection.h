#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dcmtrans.h"

#include <cstddef>

namespace Dicom {

// DCMTK's plain TCP connection, sending each P-DATA-TF PDU in one write. DCMTK's upper layer
// writes a data PDU in two: its 12-byte head (PDU header and the header of its one PDV item), then,
// at once, the item's value; each write is a trip through the kernel's TCP stack and a segment of
// its own. The head is kept back and leaves with the value. Nothing else is ever held, and a kept
// head goes out before anything else is done with the connection, so no peer waits on it.
class DataPduTcpConnection : public DcmTCPConnection {
public:
    explicit DataPduTcpConnection(DcmNativeSocketType openSocket) : DcmTCPConnection(openSocket) {}
    ~DataPduTcpConnection() override;

    ssize_t read(void* buf, size_t nbyte) override;
    ssize_t write(void* buf, size_t nbyte) override;
    void close() override;
    void closeTransportConnection() override;
    OFBool networkDataAvailable(int timeout) override;

    // The bytes of a data PDU's head: PDU type, reserved, PDU length, PDV item length, presentation
    // context ID, message control header.
    static constexpr size_t headLength = 12;

private:
    // The length of the value that follows a data PDU's head; 0 for anything else.
    static size_t valueLengthAfterHead(const unsigned char* bytes, size_t length);
    // Sends the kept head, if any; false when the connection failed.
    bool sendKeptHead();
    // Writes all the parts, resuming after short writes; false when the connection failed.
    bool writeAll(const void* first, size_t firstLength, const void* second, size_t secondLength);

    unsigned char m_head[headLength] = {};
    bool m_headKept = false;
    size_t m_valueLength = 0;
};

}
