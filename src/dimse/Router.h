#pragma once

#include "dimse/RequestMiddleware.h"

#include <QMap>

#include <functional>

namespace Dicom {

// Hands a command to the service's handler for its command field. A handler reads its own data
// set, sends its own responses and returns the condition the association goes on with.
class Router : public RequestMiddleware {
public:
    using Handler = std::function<OFCondition(const AssociationContext& context, T_DIMSE_Message* message,
                                              T_ASC_PresentationContextID presentationContextId)>;

    using RequestMiddleware::RequestMiddleware;

    // Only while the service is being built; a second handler for a field replaces the first.
    void addHandler(int commandField, Handler handler);

    MiddlewareResult handle(const AssociationContext& context, T_DIMSE_Message* message,
                            T_ASC_PresentationContextID presentationContextId) override;

private:
    QMap<int, Handler> m_handlers;
};

}
