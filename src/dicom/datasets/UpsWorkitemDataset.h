#pragma once

#include "dicom/records/UnifiedProceduresWorklist.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"

#include <memory>

// The UPS dataset of a workitem (UPS Push SOP class): patient, state as stored, worklist label,
// the scheduled start and modification moments, the requested procedure as its Referenced Request
// item, the performer, the workitem code, the performed procedure once reported or completed, and
// for a cancelled workitem its cancellation. Texts in UTF-8 ("ISO_IR 192"), bytes of no
// character as U+FFFD.
std::unique_ptr<DcmDataset> upsWorkitemToDataset(const UnifiedProceduresWorklist& workitem);
// The same with the state in DICOM's spelling ("IN PROGRESS"), as peers of every door read it.
std::unique_ptr<DcmDataset> upsWorkitemToPeerDataset(const UnifiedProceduresWorklist& workitem);
// The peers' data set narrowed to the attributes an N-GET lists, `count` numbers (a group and an
// element number for each), and the character set they are written in; all of them when it lists
// none.
std::unique_ptr<DcmDataset> upsWorkitemToListedDataset(const UnifiedProceduresWorklist& workitem,
                                                       const Uint16* identifiers, int count);

// A DICOM date-time ("yyyyMMddHHmmss") from a stored date and time; empty when the date is not
// one, and the time counts as midnight when it is not one.
QString upsDateTime(const QString& date, const QString& time);
