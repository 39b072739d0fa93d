#pragma once

#include "dimse/RequestMiddleware.h"

// Second link of every chain: lets a command through when the peer may use it. The upstream
// archive may use everything; a known DICOM peer may echo, read and search procedure steps (N-GET,
// UPS C-FIND) with the find or the worklist right, and use what its rights bits allow; a
// peer that is not known may use everything only while "dicom/accept_unknown" is on. A refused
// command gets a response of its type with status 0x0124, and the association goes on.
class RightsCheckerMiddleware : public Dicom::RequestMiddleware {
public:
    using RequestMiddleware::RequestMiddleware;

    Dicom::MiddlewareResult handle(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                                   T_ASC_PresentationContextID presentationContextId) override;

    // The AERights bit a command needs; 0 for commands no single rights bit admits.
    static int requiredRight(int commandField);

private:
    static bool isAllowed(const T_DIMSE_Message& message, const Dicom::AssociationPeer& peer);
};
