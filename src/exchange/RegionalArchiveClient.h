#pragma once

#include "dimse/RegionalArchive.h"

// The regional archive client as the storage service takes it: its searches through FindSCU, its
// retrievals through MoveSCU, each over an association of its own.
class RegionalArchiveClient {
public:
    static RegionalArchive calls();
};
