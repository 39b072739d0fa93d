#pragma once

#include "dimse/DicomService.h"
#include "dimse/RegionalArchive.h"

class StorageCommitmentReportSender;
class StorageCommitmentTransactions;
class StoreDicomFileOperationManager;

// Storage, query and retrieval of the archive, and storage commitment ("Store Service",
// "Secure Store Service" on the TLS port). Searches and retrievals reach the regional archive
// through the client given, if any; retrievals and storage commitment send to `peers`;
// received objects run through `pipeline`.
class StoreService : public DicomService {
public:
    // Commitment reports that arrive go to the waiters of `transactions`; the reports answering
    // requesters go out through `reports`. Both outlive the service.
    struct Commitment {
        StorageCommitmentTransactions& transactions;
        StorageCommitmentReportSender& reports;
    };

    StoreService(const AETitlesCache& peers, const Commitment& commitment, StoreDicomFileOperationManager& pipeline,
                 bool secure, const RegionalArchive& regional = {});
};
