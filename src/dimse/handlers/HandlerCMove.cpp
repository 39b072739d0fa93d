#include "dimse/handlers/HandlerCMove.h"

#include "dimse/AssociationUser.h"
#include "dimse/DimseStatus.h"
#include "dimse/handlers/CMoveHandler.h"

#include "core/logging/LogStream.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <memory>

namespace {

// The C-ECHO that tells whether the destination answers at all.
constexpr int reachabilityTimeoutSeconds = 3;

void fillResponse(const IGetMoveHandler::Response& result, const T_DIMSE_C_MoveRQ& request,
                  T_DIMSE_C_MoveRSP& response, DcmDataset*& responseIdentifiers)
{
    response.DimseStatus = result.status;
    if (result.withCounts) {
        OFStandard::strlcpy(response.AffectedSOPClassUID, request.AffectedSOPClassUID,
                            sizeof(response.AffectedSOPClassUID));
        response.NumberOfRemainingSubOperations = static_cast<DIC_US>(result.counts.remaining);
        response.NumberOfCompletedSubOperations = static_cast<DIC_US>(result.counts.completed);
        response.NumberOfFailedSubOperations = static_cast<DIC_US>(result.counts.failed);
        response.NumberOfWarningSubOperations = static_cast<DIC_US>(result.counts.warning);
        response.opts = O_MOVE_AFFECTEDSOPCLASSUID | O_MOVE_NUMBEROFREMAININGSUBOPERATIONS
            | O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS | O_MOVE_NUMBEROFFAILEDSUBOPERATIONS
            | O_MOVE_NUMBEROFWARNINGSUBOPERATIONS;
    }
    if (result.failedSopInstanceUids.isEmpty())
        return;
    auto identifier = std::make_unique<DcmDataset>();
    const QByteArray list = result.failedSopInstanceUids.join(QLatin1Char('\\')).toLatin1();
    if (identifier->putAndInsertString(DCM_FailedSOPInstanceUIDList, list.constData()).good())
        responseIdentifiers = identifier.release();  // DIMSE_moveProvider sends and deletes it
}

}

HandlerCMove::HandlerCMove(FindPeer findPeer) : m_findPeer(std::move(findPeer)) {}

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
    const AssociationUser::EchoResult echo = AssociationUser::echo(*destination, reachabilityTimeoutSeconds);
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

    std::unique_ptr<CMoveHandler> handler;
    if (refused == DimseStatus::Success)
        handler = std::make_unique<CMoveHandler>(*destination,
                                                 CMoveHandler::Originator{context.peer.callingAeTitle, request.MessageID});
    MoveContext moveContext{handler.get(), refused};
    const OFCondition condition = DIMSE_moveProvider(context.association, presentationContextId, &request,
                                                     moveCallback, &moveContext, DIMSE_BLOCKING, 0);
    if (condition.bad()) {
        LogStream(LogLevel::Error, context.connectionNumber, LogModuleTag::StoreService)
            << " C-MOVE provider failed. Text: " << condition.text();
    }
    return condition;
}

void HandlerCMove::moveCallback(void* callbackData, OFBool cancelled, T_DIMSE_C_MoveRQ* request,
                                DcmDataset* requestIdentifiers, int responseCount, T_DIMSE_C_MoveRSP* response,
                                DcmDataset** statusDetail, DcmDataset** responseIdentifiers)
{
    response->MessageIDBeingRespondedTo = request->MessageID;
    response->opts = 0;
    *statusDetail = nullptr;
    *responseIdentifiers = nullptr;
    const MoveContext& context = *static_cast<MoveContext*>(callbackData);
    if (context.handler == nullptr) {
        response->DimseStatus = context.refusal;
        return;
    }
    // Nothing may unwind into DCMTK.
    try {
        fillResponse(context.handler->respond(cancelled, responseCount, requestIdentifiers), *request, *response,
                     *responseIdentifiers);
        return;
    } catch (const std::exception& error) {
        logError(LogModuleTag::StoreService) << "HandlerCMove: move failed: " << error.what();
    } catch (...) {
        logError(LogModuleTag::StoreService) << "HandlerCMove: move failed";
    }
    response->DimseStatus = DimseStatus::UnableToProcess;
}
