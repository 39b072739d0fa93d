#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

#include <climits>
#include <memory>

// The storage commitment SCP side that the test peers standing for the regional archive share.
namespace CommitmentReplies {

// Reads the N-ACTION's data set into `request` and answers the N-ACTION with success.
OFCondition answerAction(T_ASC_Association* association, T_ASC_PresentationContextID contextId,
                         const T_DIMSE_N_ActionRQ& action, std::unique_ptr<DcmDataset>& request);

// The report on a request: its first `committed` instances committed, the others failed.
std::unique_ptr<DcmDataset> report(DcmDataset& request, int committed = INT_MAX);

// Event type 1 (all committed) or 2 (failures exist), as the report says.
Uint16 eventType(DcmDataset& report);

// Sends the report as an N-EVENT-REPORT on the association and waits for its response.
OFCondition sendReport(T_ASC_Association* association, T_ASC_PresentationContextID contextId, DcmDataset& report);

}
