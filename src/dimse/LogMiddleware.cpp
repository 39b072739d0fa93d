#include "dimse/LogMiddleware.h"

#include "dimse/ConnectionLog.h"
#include "dimse/DimseCommandName.h"

namespace Dicom {

MiddlewareResult LogMiddleware::handle(const AssociationContext& context, T_DIMSE_Message* message,
                                       T_ASC_PresentationContextID)
{
    connectionLine(qInfo(), serviceName(), context.connectionNumber)
        << " command: " << dimseCommandName(message->CommandField) << " from "
        << context.peer.address.toLocal8Bit().constData() << " ("
        << context.peer.callingAeTitle.toLocal8Bit().constData() << ")";
    return MiddlewareResult::passOn();
}

}
