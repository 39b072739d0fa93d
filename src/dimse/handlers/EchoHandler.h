#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

// Answers C-ECHO-RQ with success. Who may echo is decided before, by the rights check.
class EchoHandler {
public:
    OFCondition operator()(T_ASC_Association* association, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId, int connectionNumber) const;
};
