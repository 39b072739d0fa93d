#pragma once

#include "dicom/records/ScheduledProceduresWorklist.h"
#include "dimse/AssociationContext.h"

#include "dcmtk/dcmnet/dimse.h"

#include <QString>
#include <QVector>

// The worklist C-FIND SCP (Modality Worklist Information Model FIND): one pending response per
// matching scheduled step, built from the worklist records, then success. The search runs once,
// at the first response; a search the index could not run is a failure (0xC000), never an empty
// answer, and an identifier asking for a query/retrieve level, or with a value no search can match
// (a start date that is no date), is refused (0xA900).
class MwlCFindHandler {
public:
    OFCondition operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId) const;

    // What the callback works on: the matches of one request.
    struct FindContext {
        int connectionNumber = -1;
        QVector<ScheduledProceduresWorklist> results;
        // The status of the final response when the request cannot be answered, success otherwise.
        Uint16 refusal = 0;
        // Why an identifier with a value no search can match was refused (0xA900), sent as the
        // final response's Error Comment; empty otherwise.
        QString errorComment;
    };

    // The DIMSE_findProvider callback; its data is a FindContext.
    static void findCallback(void* callbackData, OFBool cancelled, T_DIMSE_C_FindRQ* request,
                             DcmDataset* requestIdentifiers, int responseCount, T_DIMSE_C_FindRSP* response,
                             DcmDataset** responseIdentifiers, DcmDataset** statusDetail);
};
