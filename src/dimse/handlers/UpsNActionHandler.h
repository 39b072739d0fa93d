#pragma once

#include "dimse/AssociationContext.h"

#include "dcmtk/dcmnet/dimse.h"

// The UPS N-ACTION SCP. Change UPS State (action 1) moves the workitem under the Transaction UID
// of the action information (missing: 0xC301): the first move to IN PROGRESS claims it, and only
// the owner completes or discontinues it (another UID: 0xC301), and a completion needs the
// performed procedure reported first (0xC304). Request UPS Cancel (action 2) needs no Transaction
// UID: the peer's N-ACTION right is what allows it; the cancelled workitem keeps the reason the
// request gives, as a UPS-RS cancel request does (UPSResourceProcessor). States are accepted in
// either spelling, "IN PROGRESS" or "IN_PROGRESS".
class UpsNActionHandler {
public:
    OFCondition operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId) const;
};
