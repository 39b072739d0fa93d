#pragma once

#include "db/JoinedObjectRows.h"
#include "db/SqlRowIterator.h"
#include "dicom/records/DicomObject.h"

// The objects of one series, each with its series, study and storage device, in the order the
// database gives them.
class DicomObjectsIterator : public SqlRowIterator<DicomObject> {
public:
    explicit DicomObjectsIterator(int seriesId);

    DbStatus search() override;

protected:
    std::unique_ptr<DicomObject> readRow(const SqlColumns& row) override;

private:
    int m_seriesId;
    std::optional<JoinedObjectRows> m_reader;
};
