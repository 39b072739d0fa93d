#include "dimse/LogMiddleware.h"

#include "dimse/AssociationInfo.h"
#include "dimse/ConnectionLog.h"
#include "dimse/DimseCommandName.h"

namespace Dicom {

MiddlewareResult LogMiddleware::handle(T_ASC_Association* association, T_DIMSE_Message* message,
                                       T_ASC_PresentationContextID, int connectionNumber)
{
    connectionLine(qInfo(), serviceName(), connectionNumber)
        << " command: " << dimseCommandName(message->CommandField) << " from "
        << AssociationInfo::peerAddress(association).toLocal8Bit().constData() << " ("
        << AssociationInfo::callingAeTitle(association).toLocal8Bit().constData() << ")";
    return MiddlewareResult::passOn();
}

}
