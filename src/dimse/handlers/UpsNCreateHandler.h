#pragma once

#include "dimse/AssociationContext.h"

#include "dcmtk/dcmnet/dimse.h"

// The UPS N-CREATE SCP (UPS Push): a new workitem, SCHEDULED and unowned, under the request's
// Affected SOP Instance UID or a new one, which the response names either way. The required
// attributes must be there (0x0120: a missing one of the first sixteen also ends the
// association), the Transaction UID empty (0x0110) and the state SCHEDULED (0xC309).
class UpsNCreateHandler {
public:
    OFCondition operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId) const;
};
