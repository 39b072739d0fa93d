#pragma once

#include "dicom/records/DicomObject.h"
#include "dicom/records/RecordAttribute.h"

#include <vector>

// The object level's attribute table, as DICOM_OBJECTS keeps it. See RecordAttribute for what each
// row gives and what is derived from it.
class ObjectAttributes {
public:
    using Row = RecordAttribute<DicomObject>;

    static const std::vector<Row>& rows();
};
