#pragma once

#include "dicom/records/UnifiedProceduresWorklist.h"

#include <QByteArray>

// A workitem's UPS dataset, as DICOMweb peers read it (state in DICOM's spelling, no Transaction
// UID), in one of the encodings of a DICOMweb answer.
class UpsWorkitemWriter {
public:
    enum class Encoding {
        Json,  // DICOM JSON, one object
        Xml,  // Native DICOM Model, binary values in base64
        Binary,  // the dataset alone, explicit VR little endian: no preamble, no meta information
    };

    static QByteArray write(const UnifiedProceduresWorklist& workitem, Encoding encoding);
};
