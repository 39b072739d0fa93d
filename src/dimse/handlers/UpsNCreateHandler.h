#pragma once

#include "dimse/AssociationContext.h"

#include "dcmtk/dcmnet/dimse.h"

// The UPS N-CREATE SCP (UPS Push): a new workitem, SCHEDULED and unowned, under the request's
// Affected SOP Instance UID or a new one, which the response names either way. The attributes a
// creator must send have to be there (0x0120), the Transaction UID empty (0x0110), the state
// SCHEDULED (0xC309) and the UID new (0x0111). The association goes on after every answer.
class UpsNCreateHandler {
public:
    OFCondition operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId) const;
};
