#pragma once

#include "dicom/records/RequestedProcedure.h"
#include "dicom/records/ScheduledProcedureStep.h"

// The modality worklist entry: a requested procedure with its scheduled steps.
struct ScheduledProceduresWorklist : RequestedProcedure<ScheduledProcedureStep> { };
