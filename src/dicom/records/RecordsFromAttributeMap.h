#pragma once

#include "dicom/records/AttributeMap.h"
#include "dicom/records/DicomObject.h"

#include <memory>

// New index records from keyed values, by the rows of the level's attribute table that are built:
// a key the map holds sets its member, an absent key leaves the record's default (empty texts, "0"
// and 0 for the object's number fields). The series and the object own the record passed to them
// (which may be null).
std::unique_ptr<Study> studyFromKeyMap(const AttributeMap& map);
std::unique_ptr<Series> seriesFromKeyMap(const AttributeMap& map, std::unique_ptr<Study> study);
std::unique_ptr<DicomObject> dicomObjectFromMap(const AttributeMap& map, std::unique_ptr<Series> series);
