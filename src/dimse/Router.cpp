/*
 * Looks up the handler for a command's field, runs it and logs how long it took; a command without
 * a handler passes on to the next link.
 */
#include "dimse/Router.h"

#include "dimse/ConnectionLog.h"
#include "dimse/DimseCommandName.h"

#include "core/logging/LogStream.h"

#include <QElapsedTimer>

namespace Dicom {

void Router::addHandler(int commandField, Handler handler)
{
    m_handlers.insert(commandField, std::move(handler));
}

MiddlewareResult Router::handle(const AssociationContext& context, T_DIMSE_Message* message,
                                T_ASC_PresentationContextID presentationContextId)
{
    // constFind() never detaches the map, so concurrent calls only read it.
    const auto found = m_handlers.constFind(message->CommandField);
    if (found == m_handlers.constEnd())
        return MiddlewareResult::passOn();

    const char* name = dimseCommandName(message->CommandField);
    logDebug() << connectionLine(serviceName(), context.connectionNumber, " executing ", name, " command");
    QElapsedTimer timer;
    timer.start();
    const OFCondition condition = (*found)(context, message, presentationContextId);
    logDebug() << connectionLine(serviceName(), context.connectionNumber, " executing ", name,
                                 " command time: ", timer.elapsed(), " msec");
    // A failed condition counts as handled too: it goes back to the caller and no later link tries
    // the command.
    return MiddlewareResult::handledWith(condition);
}

}
