#pragma once

#include "dicom/AttributeMap.h"
#include "dicom/DicomObject.h"

// New index records from keyed values; absent keys give empty texts (and "0" / 0 for the object's
// number fields). The series and the object take ownership of the record passed to them.
Study* studyFromKeyMap(const AttributeMap& map);
Series* seriesFromKeyMap(const AttributeMap& map, Study* study);
DicomObject* dicomObjectFromMap(const AttributeMap& map, Series* series);
