#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dimse.h"

// What every N-service response of the UPS handlers names: the request's message, its SOP class
// and instance, and no data set yet. Each handler adds its own option bits and status.
template <typename Response>
void fillNServiceResponse(Response& response, DIC_US messageId, const char* sopClassUid, const char* sopInstanceUid)
{
    response.MessageIDBeingRespondedTo = messageId;
    OFStandard::strlcpy(response.AffectedSOPClassUID, sopClassUid, sizeof(response.AffectedSOPClassUID));
    OFStandard::strlcpy(response.AffectedSOPInstanceUID, sopInstanceUid, sizeof(response.AffectedSOPInstanceUID));
    response.DataSetType = DIMSE_DATASET_NULL;
}
