#pragma once

#include "dimse/AssociationContext.h"
#include "dimse/RegionalArchive.h"

#include "dcmtk/dcmnet/dimse.h"

// The C-GET SCP of the storage service (Study Root; PATIENT level by Patient ID): the objects of the
// request go back to the requester as C-STORE sub-operations on its own association (CGetSender),
// one pending response each.
class HandlerCGet {
public:
    // Objects only the regional archive holds are relayed through the client, when one is given.
    explicit HandlerCGet(RegionalArchive regional = {});

    OFCondition operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId) const;

    // The provider callback; its data is the CGetSender, formed before the first.
    static void getCallback(void* callbackData, OFBool cancelled, T_DIMSE_C_GetRQ* request,
                            DcmDataset* requestIdentifiers, int responseCount, T_DIMSE_C_GetRSP* response,
                            DcmDataset** statusDetail, DcmDataset** responseIdentifiers);

private:
    RegionalArchive m_regional;
};
