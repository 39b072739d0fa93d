#pragma once

#include "db/ObjectRows.h"
#include "db/SeriesRows.h"
#include "db/StudyRows.h"

#include <memory>

class SqlColumns;

// Rows of a select that joins objects with their series and studies (DICOM_OBJECTS, DICOM_SERIES,
// DICOM_STUDIES): each row an object owning its series owning its study, with what the select has
// of each (ObjectRows, SeriesRows and StudyRows read them).
class JoinedObjectRows {
public:
    // `form` reads the series and instance numbers.
    JoinedObjectRows(const SqlColumns& result, NumberForm form);

    std::unique_ptr<DicomObject> read() const;

private:
    StudyRows m_study;
    SeriesRows m_series;
    ObjectRows m_object;
};
