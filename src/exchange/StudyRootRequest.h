#pragma once

#include "dimse/OutgoingAssociation.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dimse.h"
#include "dcmtk/ofstd/ofcond.h"

#include <functional>

class AETitle;

// One Study Root query/retrieve request to the regional archive over an association of its own
// (explicit VR little endian, the archive's time-outs, so a silent archive cannot hold the
// caller): the association is negotiated, the exchange sends the request on the accepted context
// of its SOP class and takes the responses, and the association is released after a good exchange
// and aborted after any other. A failed negotiation is logged under the caller's name.
class StudyRootRequest {
public:
    using Exchange = std::function<OFCondition(Dicom::OutgoingAssociation&, T_ASC_PresentationContextID)>;

    static OFCondition run(const AETitle& peer, const char* sopClass, const char* caller, const Exchange& exchange);

    // A request of the SOP class with the association's next message id and a data set.
    template <typename Request>
    static Request make(Dicom::OutgoingAssociation& association, const char* sopClass, T_DIMSE_Priority priority)
    {
        Request request{};
        request.MessageID = association.nextMessageId();
        OFStandard::strlcpy(request.AffectedSOPClassUID, sopClass, sizeof(request.AffectedSOPClassUID));
        request.DataSetType = DIMSE_DATASET_PRESENT;
        request.Priority = priority;
        return request;
    }
};
