#pragma once

#include "dimse/AssociationContext.h"

#include "dcmtk/dcmnet/dimse.h"

#include <QString>

// Answers C-STORE-RQ: DCMTK writes the received data set with its meta header into a new file of
// the temporary folder, the store pipeline archives it, and its outcome becomes the response
// status (success, or 0xA700 when the object was not stored).
class StoreHandler {
public:
    OFCondition operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId) const;

    // Runs one received file through the store pipeline; true when the object is archived (or
    // handed to the retrieval that fetched it for a relay).
    static bool storeReceivedFile(const QString& filePath);
};
