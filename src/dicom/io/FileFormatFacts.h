#pragma once

#include "dicom/records/AttributeMap.h"

#include <QString>

class DcmFileFormat;

// What rooms without DCMTK need to know about a loaded file.
namespace FileFormatFacts {

// The UID of the dataset's current transfer syntax; empty when it is unknown.
QString transferSyntaxUid(DcmFileFormat& file);
// Whether the dataset holds no element.
bool isEmpty(DcmFileFormat& file);
// The object-level attributes of the dataset as the index keeps them (objectDatasetToMap).
AttributeMap objectAttributes(DcmFileFormat& file);

}
