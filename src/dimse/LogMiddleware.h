#pragma once

#include "dimse/RequestMiddleware.h"

namespace Dicom {

// First link of every chain: one line per received command with the peer that sent it.
class LogMiddleware : public RequestMiddleware {
public:
    using RequestMiddleware::RequestMiddleware;

    MiddlewareResult handle(const AssociationContext& context, T_DIMSE_Message* message,
                            T_ASC_PresentationContextID presentationContextId) override;
};

}
