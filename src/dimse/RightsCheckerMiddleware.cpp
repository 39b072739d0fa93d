/*
 * Decides for each command whether the peer may use it, and answers a refused one itself so that
 * later links never see it. The decision goes from the peer's record to its kind and then to its
 * rights bits.
 */
#include "dimse/RightsCheckerMiddleware.h"

#include "dimse/DimseCommandName.h"
#include "dimse/DimseStatus.h"
#include "dimse/FailureResponse.h"

#include "core/logging/LogStream.h"
#include "settings/ServicesSettings.h"

#include <QByteArray>

// C-ECHO and N-GET also give 0 here; isAllowed() admits them before it asks for a bit.
int RightsCheckerMiddleware::requiredRight(int commandField)
{
    switch (commandField) {
    case DIMSE_C_STORE_RQ:
    case DIMSE_N_ACTION_RQ:
        return AERights::Store;
    case DIMSE_C_GET_RQ:
    case DIMSE_C_MOVE_RQ:
        return AERights::Get;
    case DIMSE_C_FIND_RQ:
        return AERights::Find;
    case DIMSE_N_SET_RQ:
    case DIMSE_N_CREATE_RQ:
        return AERights::Mwl;
    default:
        return 0;
    }
}

namespace {

// The UPS SOP classes (Push, Watch, Pull, Event, Query) share this root.
const char* const upsSopClassRoot = "1.2.840.10008.5.1.4.34.6.";

// Reading or searching procedure steps is a query of the worklist: the find or the worklist right
// admits it.
bool readsWorkitems(const T_DIMSE_Message& message)
{
    if (message.CommandField == DIMSE_N_GET_RQ)
        return true;
    // The command field is tested first because `msg` is a union: its C-FIND part is valid only
    // for a C-FIND request.
    return message.CommandField == DIMSE_C_FIND_RQ
        && QByteArray(message.msg.CFindRQ.AffectedSOPClassUID).startsWith(upsSopClassRoot);
}

}  // namespace

bool RightsCheckerMiddleware::isAllowed(const T_DIMSE_Message& message, const Dicom::AssociationPeer& peer)
{
    const int commandField = message.CommandField;
    // Must come first, as the checks below read the record.
    if (!peer.record)
        return ServicesSettings::instance()->acceptUnknown();
    if (peer.regional)
        return true;
    // Stands before the echo check, so a peer of another type is refused even a C-ECHO.
    if (peer.record->type != static_cast<int>(AETitleType::Dicom))
        return false;
    if (commandField == DIMSE_C_ECHO_RQ)
        return true;
    // Must precede requiredRight(), which would demand the find right for a UPS C-FIND and so
    // refuse a peer that has the worklist right alone.
    if (readsWorkitems(message))
        return (peer.record->rights & (AERights::Find | AERights::Mwl)) != 0;
    const int needed = requiredRight(commandField);
    // Without the test for 0, a command missing from the table would pass, since `rights & 0`
    // equals 0 for every peer.
    return needed != 0 && (peer.record->rights & needed) == needed;
}

Dicom::MiddlewareResult RightsCheckerMiddleware::handle(const Dicom::AssociationContext& context,
                                                        T_DIMSE_Message* message,
                                                        T_ASC_PresentationContextID presentationContextId)
{
    if (isAllowed(*message, context.peer))
        return Dicom::MiddlewareResult::passOn();

    LogStream(LogLevel::Warn, context.connectionNumber, LogModuleTag::DicomCore)
        << " " << serviceName() << " command " << dimseCommandName(message->CommandField) << " is not allowed for "
        << context.peer.callingAeTitle;
    return Dicom::MiddlewareResult::handledWith(
        FailureResponse::send(context.association, *message, presentationContextId, DimseStatus::RefusedNotAuthorized));
}
