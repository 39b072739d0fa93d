#pragma once

#include "dicom/records/RecordAttribute.h"
#include "dicom/records/Study.h"

#include <vector>

// The study level's attribute table: the study and its patient, as DICOM_STUDIES keeps them. See
// RecordAttribute for what each row gives and what is derived from it.
class StudyAttributes {
public:
    using Row = RecordAttribute<Study>;

    // In the order records are built and read (the accession number's cut is logged before the
    // Study ID's).
    static const std::vector<Row>& rows();
};
