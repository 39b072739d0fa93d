#pragma once

#include "dimse/RegionalArchive.h"

// The regional archive client as the storage service takes it: its searches through FindSCU, its
// retrievals through MoveSCU, each over an association of its own. The objects its retrievals
// move here are awaited in `retrieved`, which must outlive the calls.
class RegionalArchiveClient {
public:
    static RegionalArchive calls(RegionalArchiveRetrievedObjects& retrieved);
};
