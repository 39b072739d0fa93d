#include "AcceptedAssociation.h"

#include "dimse/SocketHandOver.h"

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

OFCondition initializeAcceptorNetwork(int port, int timeoutSeconds, T_ASC_Network** network)
{
    const auto handOversHeldOff = Dicom::SocketHandOver::holdOff();
    return ASC_initializeNetwork(NET_ACCEPTOR, port, timeoutSeconds, network);
}

OFCondition receiveAcceptedAssociation(T_ASC_Network* network, T_ASC_Association** association, int timeoutSeconds)
{
    if (!ASC_associationWaiting(network, timeoutSeconds))
        return DUL_NOASSOCIATIONREQUEST;
    const auto handOversHeldOff = Dicom::SocketHandOver::holdOff();
    return ASC_receiveAssociation(network, association, ASC_DEFAULTMAXPDU, nullptr, nullptr, OFFalse, DUL_NOBLOCK,
                                  timeoutSeconds);
}
