#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dcmlayer.h"

namespace Dicom {

// DCMTK's plain transport layer, with Nagle's algorithm turned off on every connection it makes.
class NoDelayTransportLayer : public DcmTransportLayer {
public:
    DcmTransportConnection* createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override;
};

}
