#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/dimse.h"

// What every N-service response of the UPS and MPPS handlers names: the request's message, its SOP
// class and instance, and no data set yet. Each handler adds its own option bits and status.
template <typename Response>
void fillNServiceResponse(Response& response, DIC_US messageId, const char* sopClassUid, const char* sopInstanceUid)
{
    response.MessageIDBeingRespondedTo = messageId;
    OFStandard::strlcpy(response.AffectedSOPClassUID, sopClassUid, sizeof(response.AffectedSOPClassUID));
    OFStandard::strlcpy(response.AffectedSOPInstanceUID, sopInstanceUid, sizeof(response.AffectedSOPInstanceUID));
    response.DataSetType = DIMSE_DATASET_NULL;
}

// The N-CREATE response to the request, naming the instance to create: the request's, or one the
// server chooses when the request names none (an empty UID is none), so that the peer learns it.
inline void fillNCreateResponse(T_DIMSE_N_CreateRSP& response, const T_DIMSE_N_CreateRQ& request)
{
    char instanceUid[sizeof(request.AffectedSOPInstanceUID)] = {};
    if ((request.opts & O_NCREATE_AFFECTEDSOPINSTANCEUID) && request.AffectedSOPInstanceUID[0] != '\0')
        OFStandard::strlcpy(instanceUid, request.AffectedSOPInstanceUID, sizeof(instanceUid));
    else
        dcmGenerateUniqueIdentifier(instanceUid, SITE_INSTANCE_UID_ROOT);
    fillNServiceResponse(response, request.MessageID, request.AffectedSOPClassUID, instanceUid);
    response.opts = O_NCREATE_AFFECTEDSOPCLASSUID | O_NCREATE_AFFECTEDSOPINSTANCEUID;
}
