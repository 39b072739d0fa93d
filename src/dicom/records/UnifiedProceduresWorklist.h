#pragma once

#include "dicom/records/RequestedProcedure.h"
#include "dicom/records/UnifiedProcedureStep.h"

// A UPS workitem: a requested procedure holding exactly one unified step (the last of `steps`).
struct UnifiedProceduresWorklist : RequestedProcedure<UnifiedProcedureStep> {
    // Makes the given step the workitem's only one.
    void setStep(const UnifiedProcedureStep& step);
    // The workitem's step; a default one is added when there is none yet.
    UnifiedProcedureStep& step();
    const UnifiedProcedureStep& step() const;

    // Takes over every non-empty value of `incoming` that an update may change: the patient's and
    // the requested procedure's attributes that searches match (all but the Study Instance UID and
    // the size), the requested procedure code and the step's attributes, the performed procedure's
    // start and end among them.
    // Identity, ownership, state and the discontinuation reason never change this way, and an
    // empty value never clears a stored one.
    void mergeUpdate(const UnifiedProceduresWorklist& incoming);
};
