#pragma once

#include "dimse/AssociationContext.h"

#include "dcmtk/dcmnet/dimse.h"

// Answers C-STORE-RQ: DCMTK writes the received data set with its meta header into a new file of
// the temporary folder, the store pipeline archives it, and its outcome becomes the response
// status (success, or the refusal that the pipeline's reason calls for).
class StoreHandler {
public:
    OFCondition operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId) const;
};
