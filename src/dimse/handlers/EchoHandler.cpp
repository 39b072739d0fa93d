#include "dimse/handlers/EchoHandler.h"

#include "dimse/DimseStatus.h"

OFCondition EchoHandler::operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                                    T_ASC_PresentationContextID presentationContextId) const
{
    // A failed send shows at the next receive, which ends the association.
    DIMSE_sendEchoResponse(context.association, presentationContextId, &message->msg.CEchoRQ, DimseStatus::Success,
                           nullptr);
    return EC_Normal;
}
