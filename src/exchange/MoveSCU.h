#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/ofstd/ofcond.h"

class AETitle;

// Asks the regional archive, with a Study Root C-MOVE over an association of its own (explicit VR
// little endian, the regional archive's time-outs), to send objects to this server itself: the
// move destination is our own AE title, and the objects arrive as C-STOREs on our store service.
// The condition tells how the exchange went; the final status is the caller's to weigh through
// failedCount.
class MoveSCU {
public:
    // The peer stays the caller's and must outlive the calls.
    explicit MoveSCU(const AETitle& peer);

    OFCondition move(DcmDataset& identifier);
    // The Number of Failed Sub-operations of the last final response; 0 before.
    int failedCount() const { return m_failed; }

private:
    const AETitle& m_peer;
    int m_failed = 0;
};
