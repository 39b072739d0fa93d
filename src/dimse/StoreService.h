#pragma once

#include "dimse/DicomService.h"
#include "dimse/RegionalArchive.h"

class StorageCommitmentTransactions;
class StoreDicomFileOperationManager;

// Storage, query and retrieval of the archive, and storage commitment ("Store Service",
// "Secure Store Service" on the TLS port). Searches and retrievals reach the regional archive
// through the client given, if any; retrievals and storage commitment send to `peers`, and
// commitment reports go to the waiters of `commitments`; received objects run through `pipeline`.
class StoreService : public DicomService {
public:
    StoreService(const AETitlesCache& peers, StorageCommitmentTransactions& commitments,
                 StoreDicomFileOperationManager& pipeline, bool secure, const RegionalArchive& regional = {});
};
