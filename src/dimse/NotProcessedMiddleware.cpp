/*
 * Ends the chain by handling whatever reaches it, after logging it. A command that can't be
 * answered is dropped with a good condition, so the association goes on; for the others the
 * condition is that of sending the failure response, so a failed send ends the association.
 */
#include "dimse/NotProcessedMiddleware.h"

#include "dimse/ConnectionLog.h"
#include "dimse/DimseStatus.h"
#include "dimse/FailureResponse.h"

#include "core/logging/LogStream.h"

namespace Dicom {

MiddlewareResult NotProcessedMiddleware::handle(const AssociationContext& context, T_DIMSE_Message* message,
                                                T_ASC_PresentationContextID presentationContextId)
{
    logInfo() << connectionLine(serviceName(), context.connectionNumber, ": Unsupported command");
    // A stray response or a C-CANCEL expects no answer.
    if (!FailureResponse::canBeAnswered(message->CommandField))
        return MiddlewareResult::handledWith(EC_Normal);
    return MiddlewareResult::handledWith(FailureResponse::send(context.association, *message, presentationContextId,
                                                               DimseStatus::UnrecognizedOperation));
}

}
