#pragma once

#include "db/SqlRowIterator.h"
#include "db/StudyRows.h"
#include "dicom/records/AttributeMap.h"
#include "dicom/records/Study.h"

// The studies matching the study keys of a condition map, each with its series and object counts
// and its modalities; studies without series are not listed. Rows are read one per next, so a
// search over many studies holds one record at a time.
class StudiesIterator : public SqlRowIterator<Study> {
public:
    explicit StudiesIterator(const AttributeMap& conditions);

    DbStatus search() override;

protected:
    std::unique_ptr<Study> readRow(const SqlColumns& row) override;

private:
    AttributeMap m_conditions;
    std::optional<StudyRows> m_reader;
};
