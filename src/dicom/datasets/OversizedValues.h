#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcitem.h"

// Values that DCMTK wrote as UN: in an explicit VR transfer syntax a VR with a 16-bit length field
// cannot carry 65,536 bytes or more (texts such as LO, PN, SH, LT, and FD, FL, UL, SL, US, SS and
// AT), so such an element is written under the UN VR, whose length field is 32 bits, and reads back
// as little endian bytes.
class OversizedValues {
public:
    // Gives each UN element of the item, its sequences' items included, the VR the dictionary (or
    // its private creator's) knows its tag by: a text VR at any length, the binary VRs above when
    // its value is longer than a 16-bit length holds and a whole number of values. For kept data
    // sets, which hold no UN element their writer didn't make from a text or binary value.
    static void restore(DcmItem& item);
    // The same for values longer than a 16-bit length holds only: a shorter UN value of a stored
    // object is how its sender sent it.
    static void restoreOverLimit(DcmItem& item);
};
