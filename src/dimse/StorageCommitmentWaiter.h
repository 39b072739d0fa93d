#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmnet/dimse.h"

// The side of this server that asked another archive for storage commitment and waits for its
// report. The call runs on the association thread that received the report; the waiter takes
// what it needs from the report (which lives only for the call) and wakes its own thread.
class StorageCommitmentWaiter {
public:
    virtual ~StorageCommitmentWaiter() = default;
    virtual void receiveNEventReport(const T_DIMSE_N_EventReportRQ& request, DcmDataset& report) = 0;
};
