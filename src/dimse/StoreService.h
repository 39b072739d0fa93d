#pragma once

#include "dimse/DicomService.h"
#include "dimse/RegionalArchive.h"

class StorageCommitmentTransactions;

// Storage, query and retrieval of the archive, and storage commitment ("Store Service",
// "Secure Store Service" on the TLS port). Searches and retrievals reach the regional archive
// through the client given, if any; retrievals and storage commitment send to `peers`, and
// commitment reports go to the waiters of `commitments`.
class StoreService : public DicomService {
public:
    StoreService(const AETitlesCache& peers, StorageCommitmentTransactions& commitments, bool secure,
                 const RegionalArchive& regional = {});
};
