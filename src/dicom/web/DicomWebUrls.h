#pragma once

#include "dicom/web/BulkDataPath.h"

#include <QString>

// The URLs that DICOMweb answers embed, below the base URL of the request (scheme and authority
// as the client reached this server).
class DicomWebUrls {
public:
    // base/studies/{study}[/series/{series}[/instances/{instance}[/bulkdata/{id}]]]: each part only
    // when the ones before it are there; empty without a study UID.
    static QString resourceUrl(const QString& baseUrl, const QString& studyUid, const QString& seriesUid = QString(),
                               const QString& instanceUid = QString(), const QString& bulkDataId = QString());
    // The route that serves one element of an instance:
    // base/studies/{study}/series/{series}/instances/{instance}/bulk/{the path's text}, "7fe00010" for
    // a top-level tag; empty unless all three UIDs are given.
    static QString bulkDataUri(const QString& baseUrl, const QString& studyUid, const QString& seriesUid,
                               const QString& instanceUid, const BulkDataPath& path);
};
