#pragma once

#include "dicom/records/ScheduledProceduresWorklist.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"

#include <memory>

// The identifier of one worklist C-FIND match: the procedure with its patient and its first step,
// every text in UTF-8 ("ISO_IR 192"). The caller makes sure the procedure has a step.
std::unique_ptr<DcmDataset> mwlResponseDataset(const ScheduledProceduresWorklist& procedure);

// Gives the answer every return key of the request, as a worklist SCP must: a key the answer
// lacks is added with zero length (a sequence empty), and the keys of a sequence's first item go
// into the first item of the answer's sequence, when it has one.
void addRequestedReturnKeys(DcmItem& answer, DcmItem& request);

// Leaves in the request what addRequestedReturnKeys reads of it: its keys, their values emptied,
// and of each sequence its first item alone.
void keepRequestedReturnKeys(DcmItem& request);
