#include "dimse/handlers/HandlerCMove.h"

#include "dimse/QueryProvider.h"
#include "dimse/AssociationUser.h"
#include "dimse/DimseStatus.h"
#include "dimse/handlers/CMoveSender.h"
#include "dimse/handlers/RetrieveResponse.h"

#include "core/logging/LogStream.h"

#include <memory>

namespace {

// The C-ECHO that tells whether the destination answers at all.
constexpr int handlerCMoveReachabilityTimeoutSeconds = 3;

}

HandlerCMove::HandlerCMove(FindPeer findPeer, RegionalArchive regional)
    : m_findPeer(std::move(findPeer)), m_regional(std::move(regional))
{
}

std::uint16_t HandlerCMove::refusal(const Dicom::AssociationContext& context,
                                    const QSharedPointer<AETitle>& destination, const QString& destinationTitle) const
{
    if (!destination) {
        LogStream(LogLevel::Info, context.connectionNumber, LogModuleTag::StoreService)
            << " C-Move: move destination " << destinationTitle << " is not a known AE title";
        return DimseStatus::MoveDestinationUnknown;
    }
    if (!context.peer.record) {
        LogStream(LogLevel::Info, context.connectionNumber, LogModuleTag::StoreService)
            << " C-Move: requester " << context.peer.callingAeTitle << " is not a known AE title";
        return DimseStatus::MoveDestinationUnknown;
    }
    const AssociationUser::EchoResult echo
        = AssociationUser::echo(*destination, handlerCMoveReachabilityTimeoutSeconds);
    if (!echo.answered) {
        LogStream(LogLevel::Error, context.connectionNumber, LogModuleTag::StoreService)
            << " C-Move: destination " << destination->title << " at " << destination->address << ":"
            << destination->port << " is not reachable: " << echo.message;
        return DimseStatus::UnableToProcess;
    }
    LogStream(LogLevel::Debug, context.connectionNumber, LogModuleTag::StoreService)
        << " C-Move: try to move to " << destination->title;
    return DimseStatus::Success;
}

OFCondition HandlerCMove::handleMove(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                                     T_ASC_PresentationContextID presentationContextId) const
{
    T_DIMSE_C_MoveRQ& request = message->msg.CMoveRQ;
    const QString destinationTitle = QString::fromLatin1(request.MoveDestination).trimmed();
    const QSharedPointer<AETitle> destination = m_findPeer(destinationTitle);
    const std::uint16_t refused = refusal(context, destination, destinationTitle);

    std::unique_ptr<CMoveSender> handler;
    if (refused == DimseStatus::Success) {
        handler = std::make_unique<CMoveSender>(
            *destination, CMoveSender::Originator{context.peer.callingAeTitle, request.MessageID});
        handler->relayFrom(m_regional);
    }
    MoveContext moveContext{handler.get(), refused};
    const OFCondition condition
        = Dicom::QueryProvider::move(context.association, presentationContextId, &request, moveCallback, &moveContext,
                                     [&handler](DcmDataset* identifier) {
                                         if (handler)
                                             handler->form(identifier);
                                     });
    if (condition.bad()) {
        LogStream(LogLevel::Error, context.connectionNumber, LogModuleTag::StoreService)
            << " C-MOVE provider failed. Text: " << condition.text();
    }
    return condition;
}

void HandlerCMove::moveCallback(void* callbackData, OFBool cancelled, T_DIMSE_C_MoveRQ* request, DcmDataset*,
                                int responseCount, T_DIMSE_C_MoveRSP* response, DcmDataset** statusDetail,
                                DcmDataset** responseIdentifiers)
{
    const MoveContext& context = *static_cast<MoveContext*>(callbackData);
    RetrieveResponse::answer(context.handler, context.refusal, cancelled, *request, responseCount, *response,
                             statusDetail, responseIdentifiers);
}
