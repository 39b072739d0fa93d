#pragma once

#include "dimse/RequestMiddleware.h"

namespace Dicom {

// Last link of every chain: a command that no handler took gets a failure response, so that the
// peer is not left waiting for one, and the association goes on.
class NotProcessedMiddleware : public RequestMiddleware {
public:
    using RequestMiddleware::RequestMiddleware;

    MiddlewareResult handle(const AssociationContext& context, T_DIMSE_Message* message,
                            T_ASC_PresentationContextID presentationContextId) override;
};

}
