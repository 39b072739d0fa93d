#pragma once

#include "dimse/AssociationContext.h"

#include "dcmtk/dcmnet/dimse.h"

// The UPS N-GET SCP: the attributes of the workitem's UPS data set that the request lists (all
// of them when it lists none), its state in DICOM's spelling; 0xC307 for an unknown or missing UID.
class UpsNGetHandler {
public:
    OFCondition operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId) const;
};
