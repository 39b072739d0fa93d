#pragma once

#include "dimse/AssociationContext.h"

#include "dcmtk/dcmnet/dimse.h"

// The UPS N-SET SCP: the non-empty attributes of the modification list replace the workitem's
// (an empty one changes nothing), the performed procedure's start and end among them, and the
// modification moment becomes now. A SCHEDULED workitem
// is changed without a Transaction UID (0xC310 with one), an IN_PROGRESS one only with its
// owner's (0xC301); a final one never (0xC300); an unknown UID answers 0xC307.
class UpsNSetHandler {
public:
    OFCondition operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId) const;
};
