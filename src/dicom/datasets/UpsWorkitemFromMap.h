#pragma once

#include "dicom/records/AttributeMap.h"
#include "dicom/records/UnifiedProceduresWorklist.h"

// A workitem from the keyed values of a UPS dataset (upsDatasetToMap) or a UPS-RS request: the
// patient, the requested procedure's study, accession number and description, and the step's
// attributes. An absent key gives an empty text, the state included. Admission ID, the codes and
// the finish moment are not taken over.
UnifiedProceduresWorklist upsWorkitemFromMap(const AttributeMap& map);
