/*
 * Serves a C-GET request by joining the query provider to a CGetSender made for that request. The
 * call operator sets the sender up and runs the provider, which has it formed from the identifier
 * and then calls getCallback() for the responses. The callback passes each one to RetrieveResponse
 * together with the sender, which is the only state they share.
 */
#include "dimse/handlers/HandlerCGet.h"

#include "dimse/QueryProvider.h"
#include "dimse/AssociationUser.h"
#include "dimse/DimseStatus.h"
#include "dimse/handlers/CGetSender.h"
#include "dimse/handlers/RetrieveResponse.h"

#include "core/logging/LogStream.h"

HandlerCGet::HandlerCGet(RegionalArchive regional) : m_regional(std::move(regional))
{
}

OFCondition HandlerCGet::operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                                    T_ASC_PresentationContextID presentationContextId) const
{
    // Must outlive the provider's run, since the callback and the forming function below both
    // reach it by address.
    CGetSender handler(context.association, message->msg.CGetRQ.MessageID, AssociationUser::stopCancel());
    // Given before the provider runs, so that the sender has the regional archive when it is
    // formed.
    handler.relayFrom(m_regional);
    const OFCondition condition
        = Dicom::QueryProvider::get(context.association, presentationContextId, &message->msg.CGetRQ, getCallback,
                                    &handler, [&handler](DcmDataset* identifier) { handler.form(identifier); });
    // A stop ends the association under the provider on purpose; the sender has said so.
    if (condition.bad() && !AssociationUser::allCancelled()) {
        LogStream(LogLevel::Error, context.connectionNumber, LogModuleTag::StoreService)
            << " C-GET provider failed. Text: " << condition.text();
    }
    return condition;
}

void HandlerCGet::getCallback(void* callbackData, OFBool cancelled, T_DIMSE_C_GetRQ* request, DcmDataset*,
                              int responseCount, T_DIMSE_C_GetRSP* response, DcmDataset** statusDetail,
                              DcmDataset** responseIdentifiers)
{
    // The cast relies on the provider being given a CGetSender.
    RetrieveResponse::answer(static_cast<CGetSender*>(callbackData), DimseStatus::UnableToProcess, cancelled, *request,
                             responseCount, *response, statusDetail, responseIdentifiers);
}
