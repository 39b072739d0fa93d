/*
 * Writes an info line naming the service, connection number, command and peer, then passes the
 * command on whatever it is, so logging has no say in which later link handles it.
 */
#include "dimse/LogMiddleware.h"

#include "dimse/ConnectionLog.h"
#include "dimse/DimseCommandName.h"

#include "core/logging/LogStream.h"

namespace Dicom {

MiddlewareResult LogMiddleware::handle(const AssociationContext& context, T_DIMSE_Message* message,
                                       T_ASC_PresentationContextID)
{
    logInfo() << connectionLine(serviceName(), context.connectionNumber,
                                " command: ", dimseCommandName(message->CommandField), " from ", context.peer.address,
                                " (", context.peer.callingAeTitle, ")");
    return MiddlewareResult::passOn();
}

}
