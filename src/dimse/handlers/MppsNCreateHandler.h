#pragma once

#include "dimse/AssociationContext.h"

#include "dcmtk/dcmnet/dimse.h"

// The MPPS N-CREATE SCP: a modality announces that it started a scheduled step of the worklist.
// Only a performed step IN PROGRESS may be created; one without a SOP Instance UID (or with an
// empty one) gets a UID from the server, named in the response. The performed step is recorded
// against that step, the step becomes "IN_PROGRESS" (so it leaves
// the worklist answers) and takes the performed start date-time, all in one transaction; a
// worklist-status event follows the commit.
class MppsNCreateHandler {
public:
    OFCondition operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId) const;
};
