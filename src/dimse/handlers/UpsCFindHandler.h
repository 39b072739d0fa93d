#pragma once

#include "dimse/AssociationContext.h"

#include "dcmtk/dcmnet/dimse.h"

#include <QString>

#include <memory>
#include <vector>

// The UPS C-FIND SCP (UPS Watch and Pull queries alike): one pending response per matching
// workitem, each the workitem's whole UPS data set with its state in DICOM's spelling and every
// key asked for (empty where the workitem has no value), then success. The keys the rows hold are
// matched by the search, the others (UpsQueryMatch) against the answers. The identifier's state may be given in either
// spelling. The search runs once, at the first response; one that cannot run, or an identifier asking for a
// query/retrieve level, ends the query with a failure (0xC000), never with an empty success.
class UpsCFindHandler {
public:
    OFCondition operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId) const;

    // What the callback works on: the matches of one request.
    struct FindContext {
        int connectionNumber = -1;
        // The answers, each handed over to its response.
        std::vector<std::unique_ptr<DcmDataset>> matches;
        // The status of the final response when the request cannot be answered, success otherwise.
        Uint16 refusal = 0;
        // Why it is refused, for the final response's Error Comment.
        QString errorComment;
    };

    // The DIMSE_findProvider callback; its data is a FindContext.
    static void findCallback(void* callbackData, OFBool cancelled, T_DIMSE_C_FindRQ* request,
                             DcmDataset* requestIdentifiers, int responseCount, T_DIMSE_C_FindRSP* response,
                             DcmDataset** responseIdentifiers, DcmDataset** statusDetail);
};
