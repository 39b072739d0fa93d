#pragma once

#include "db/IDBIterator.h"
#include "dicom/DatasetToAttributeMap.h"
#include "dicom/DicomObject.h"

#include <QSharedPointer>
#include <QVector>

#include <memory>

// The matches of one C-FIND request: the local studies as a row iterator, the series or objects of
// the local search, and what a search at the regional archive adds. The records belong to it.
class FindSCUResults {
public:
    FindSCUResults() = default;
    ~FindSCUResults();
    FindSCUResults(const FindSCUResults&) = delete;
    FindSCUResults& operator=(const FindSCUResults&) = delete;

    // The local studies (PATIENT and STUDY levels).
    std::unique_ptr<IDBIterator<Study>> iterator;
    // Studies from the regional archive (PATIENT and STUDY levels).
    QVector<Study*> studies;
    // SERIES level: the local series, then the regional ones; IMAGE level: the series the request
    // names, when it names one.
    QVector<Series*> series;
    // IMAGE level: the local objects, then the regional ones.
    QVector<DicomObject*> objects;
    // The study the request names (SERIES and IMAGE levels); null when it names none.
    QSharedPointer<Study> study;
    // QueryRetrieveLevel value; unknown until the request is read.
    int level = QueryRetrieveLevel::Unknown;
};
