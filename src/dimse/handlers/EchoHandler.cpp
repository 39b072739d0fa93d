#include "dimse/handlers/EchoHandler.h"

#include "dimse/DimseStatus.h"

OFCondition EchoHandler::operator()(T_ASC_Association* association, T_DIMSE_Message* message,
                                    T_ASC_PresentationContextID presentationContextId, int) const
{
    // A failed send shows at the next receive, which ends the association.
    DIMSE_sendEchoResponse(association, presentationContextId, &message->msg.CEchoRQ, DimseStatus::Success, nullptr);
    return EC_Normal;
}
