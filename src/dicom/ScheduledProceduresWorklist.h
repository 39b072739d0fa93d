#pragma once

#include "dicom/RequestedProcedure.h"
#include "dicom/ScheduledProcedureStep.h"

// The modality worklist entry: a requested procedure with its scheduled steps.
struct ScheduledProceduresWorklist : RequestedProcedure<ScheduledProcedureStep> {
};
