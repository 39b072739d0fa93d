#include "dimse/RightsCheckerMiddleware.h"

#include "dimse/AssociationInfo.h"
#include "dimse/DimseCommandName.h"
#include "dimse/DimseStatus.h"
#include "dimse/FailureResponse.h"
#include "dimse/KnownPeers.h"

#include "core/logging/LogStream.h"
#include "settings/RegionalPacsSettings.h"
#include "settings/ServicesSettings.h"

int RightsCheckerMiddleware::requiredRight(int commandField)
{
    switch (commandField) {
    case DIMSE_C_STORE_RQ:
    case DIMSE_N_ACTION_RQ: return AERights::Store;
    case DIMSE_C_GET_RQ:
    case DIMSE_C_MOVE_RQ: return AERights::Get;
    case DIMSE_C_FIND_RQ: return AERights::Find;
    case DIMSE_N_SET_RQ:
    case DIMSE_N_CREATE_RQ: return AERights::Mwl;
    default: return 0;
    }
}

bool RightsCheckerMiddleware::isAllowed(int commandField, const QString& callingAeTitle, const QString& peerAddress)
{
    const AETitle regional = RegionalPacsSettings::instance()->peerRecord();
    const QSharedPointer<AETitle> peer = KnownPeers::findCallingPeer(callingAeTitle, peerAddress, regional);
    if (!peer)
        return ServicesSettings::instance()->acceptUnknown();
    if (KnownPeers::isRegional(*peer, regional))
        return true;
    if (peer->type != static_cast<int>(AETitleType::Dicom))
        return false;
    const int needed = requiredRight(commandField);
    return commandField == DIMSE_C_ECHO_RQ || (needed != 0 && (peer->rights & needed) == needed);
}

Dicom::MiddlewareResult RightsCheckerMiddleware::handle(T_ASC_Association* association, T_DIMSE_Message* message,
                                                        T_ASC_PresentationContextID presentationContextId,
                                                        int connectionNumber)
{
    const QString callingAeTitle = AssociationInfo::callingAeTitle(association);
    if (isAllowed(message->CommandField, callingAeTitle, AssociationInfo::peerAddress(association)))
        return Dicom::MiddlewareResult::passOn();

    LogStream(LogLevel::Warn, connectionNumber, LogModuleTag::DicomCore)
        << " " << serviceName() << " command " << dimseCommandName(message->CommandField) << " is not allowed for "
        << callingAeTitle;
    return Dicom::MiddlewareResult::handledWith(
        FailureResponse::send(association, *message, presentationContextId, DimseStatus::RefusedNotAuthorized));
}
