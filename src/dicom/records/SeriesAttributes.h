#pragma once

#include "dicom/records/RecordAttribute.h"
#include "dicom/records/Series.h"

#include <vector>

// The series level's attribute table, as DICOM_SERIES keeps it. See RecordAttribute for what each
// row gives and what is derived from it.
class SeriesAttributes {
public:
    using Row = RecordAttribute<Series>;

    static const std::vector<Row>& rows();
};
