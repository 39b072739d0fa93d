#pragma once

#include "dimse/AssociationContext.h"

#include "dcmtk/dcmnet/dimse.h"

// The UPS N-GET SCP: the whole UPS data set of the workitem (whatever attributes were asked for),
// its state in DICOM's spelling; 0xC307 for an unknown or missing UID.
class UpsNGetHandler {
public:
    OFCondition operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId) const;
};
