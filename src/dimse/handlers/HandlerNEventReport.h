#pragma once

#include "dimse/AssociationContext.h"

#include "dcmtk/dcmnet/dimse.h"

class StorageCommitmentTransactions;

// Receives the storage commitment reports other archives send for our own requests: the report is
// handed to the waiter registered under its Transaction UID when it comes from the peer the
// request went to, and answered with success; a report without Transaction UID, for a transaction
// nobody waits on (any more), or from another peer is answered with a failure status, logged and
// dropped. The association goes on either way.
class HandlerNEventReport {
public:
    explicit HandlerNEventReport(StorageCommitmentTransactions& transactions);

    OFCondition operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId) const;

private:
    // The status that answers the report.
    std::uint16_t deliver(const Dicom::AssociationContext& context, const T_DIMSE_N_EventReportRQ& request,
                          DcmDataset& report) const;

    StorageCommitmentTransactions* m_transactions;
};
