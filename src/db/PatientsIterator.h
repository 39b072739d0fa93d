#pragma once

#include "db/SqlRowIterator.h"
#include "db/StudyRows.h"
#include "dicom/records/AttributeMap.h"
#include "dicom/records/Study.h"

// The patients matching the patient keys of a condition map (Patient ID, name, sex, birth date),
// one record per Patient ID in its order, with the patient's totals of studies, series and
// objects; the other keys do not narrow a patient. Each patient is a study record that holds only
// the patient's attributes (those of one of its studies) and the totals. Patients without objects
// are not listed.
class PatientsIterator : public SqlRowIterator<Study> {
public:
    explicit PatientsIterator(const AttributeMap& conditions);

    DbStatus search() override;

protected:
    std::unique_ptr<Study> readRow(const SqlColumns& row) override;

private:
    AttributeMap m_conditions;
    std::optional<StudyRows> m_reader;
    int m_studies = -1;
    int m_series = -1;
    int m_objects = -1;
};
