#pragma once

#include "db/IDBIterator.h"
#include "dicom/datasets/DatasetToAttributeMap.h"
#include "dicom/records/DicomObject.h"
#include "dicom/records/RecordList.h"

#include <memory>

// The matches of one C-FIND request: the local studies as a row iterator, the series or objects of
// the local search, and what a search at the regional archive adds. The records belong to it.
class FindSCUResults {
public:
    FindSCUResults() = default;
    FindSCUResults(const FindSCUResults&) = delete;
    FindSCUResults& operator=(const FindSCUResults&) = delete;

    // The local studies (PATIENT and STUDY levels).
    std::unique_ptr<IDBIterator<Study>> iterator;
    // Studies from the regional archive (PATIENT and STUDY levels).
    RecordList<Study> studies;
    // SERIES level: the local series, then the regional ones; IMAGE level: the series the request
    // names, when it names one.
    RecordList<Series> series;
    // IMAGE level: the local objects, then the regional ones.
    RecordList<DicomObject> objects;
    // The study the request names (SERIES and IMAGE levels); null when it names none.
    std::unique_ptr<Study> study;
    // QueryRetrieveLevel value; unknown until the request is read.
    int level = QueryRetrieveLevel::Unknown;
};
