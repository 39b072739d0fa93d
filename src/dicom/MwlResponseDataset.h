#pragma once

#include "dicom/ScheduledProceduresWorklist.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"

#include <memory>

// The identifier of one worklist C-FIND match: the procedure with its patient and its first step,
// every text in UTF-8 ("ISO_IR 192"). The caller makes sure the procedure has a step.
std::unique_ptr<DcmDataset> mwlResponseDataset(const ScheduledProceduresWorklist& procedure);
