#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcitem.h"

// Texts that DCMTK wrote as UN: in an explicit VR transfer syntax a text VR with a 16-bit length
// field (LO, PN, SH, LT, ...) cannot carry 65,535 bytes or more, so such an element is written
// under the UN VR, whose length field is 32 bits, and reads back as bytes.
class OversizedTexts {
public:
    // Gives each UN element of the item, its sequences' items included, whose tag the dictionary
    // knows with a text VR that VR back, with its bytes as its text.
    static void restore(DcmItem& item);
};
