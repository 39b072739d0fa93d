#pragma once

#include "http/ResourceHandler.h"
#include "http/ResponseData.h"

// QIDO-RS: the six search resources. Each reads its attribute filters from the query (at the
// levels the resource allows) and the UIDs from its path, runs one paged search of the index and
// answers the results as a DICOM JSON array or as multipart/related Native DICOM Model parts.
class QidoRequestProcessor {
public:
    // Which resource: the levels read from the query and the UIDs taken from the path.
    enum class Resource {
        Studies,  // /studies
        Series,  // /series
        StudySeries,  // /studies/{study}/series
        Instances,  // /instances
        StudyInstances,  // /studies/{study}/instances
        SeriesInstances,  // /studies/{study}/series/{series}/instances
    };

    // 400 naming the first query parameter whose value can't be matched (a date that is no date),
    // 500 when the search fails, 204 without matches.
    static Http::ResponseData search(Resource resource, const Http::Request& request,
                                     const Http::ResourceHandler::Parameters& pathParameters);
};
