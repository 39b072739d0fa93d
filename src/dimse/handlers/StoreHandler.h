#pragma once

#include "dimse/AssociationContext.h"

#include "dcmtk/dcmnet/dimse.h"

class StoreDicomFileOperationManager;

// Answers C-STORE-RQ: DCMTK writes the received data set with its meta header into a new file of
// the temporary folder, the store pipeline given archives it, and its outcome becomes the response
// status (success, or the refusal that the pipeline's reason calls for). The file's bytes are
// charged to the sender's address as they come (StoreFileCharge): one that found no room is
// answered out of resources. A transfer that breaks off is announced on the pipeline's event
// source.
class StoreHandler {
public:
    // `pipeline` must outlive the handler.
    explicit StoreHandler(StoreDicomFileOperationManager& pipeline) : m_pipeline(&pipeline) { }

    OFCondition operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId) const;

private:
    StoreDicomFileOperationManager* m_pipeline;
};
