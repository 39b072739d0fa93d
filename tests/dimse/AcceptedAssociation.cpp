#include "AcceptedAssociation.h"

#include "dcmtk/dcmnet/dimse.h"

void endAcceptedAssociation(T_ASC_Association*& association, int timeoutSeconds)
{
    T_ASC_PresentationContextID id = 0;
    T_DIMSE_Message message{};
    const OFCondition condition
        = DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, timeoutSeconds, &id, &message, nullptr);
    if (condition == DUL_PEERREQUESTEDRELEASE)
        ASC_acknowledgeRelease(association);
    else
        ASC_abortAssociation(association);
    ASC_dropSCPAssociation(association);
    ASC_destroyAssociation(&association);
}
