#pragma once

#include "dimse/AssociationContext.h"

#include "dcmtk/dcmnet/dimse.h"

// The MPPS N-SET SCP: a modality reports the state of a performed step it created. The worklist
// step takes the Performed Procedure Step Status as sent ("IN PROGRESS", "COMPLETED",
// "DISCONTINUED"); a status text the server does not know is refused and changes nothing, and so
// is any update of a step that is COMPLETED or DISCONTINUED. Without a status the stored one
// stays. A worklist-status event follows the commit.
class MppsNSetHandler {
public:
    OFCondition operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId) const;
};
