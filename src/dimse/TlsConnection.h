#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmtls/tlstrans.h"

#include <string>

namespace Dicom {

// DCMTK's TLS connection for a connection whose handshake the port's poller has done already,
// with the first decrypted bytes (its association request) read meanwhile: DCMTK reads those first.
class TlsConnection : public DcmTLSConnection {
public:
    // Takes the TLS state.
    TlsConnection(DcmNativeSocketType openSocket, SSL* handshaken, std::string readAhead);

    OFCondition serverSideHandshake() override;
    ssize_t read(void* buf, size_t nbyte) override;
    OFBool networkDataAvailable(int timeout) override;

private:
    std::string m_readAhead;
    std::size_t m_readAheadStart = 0;
};

}
